#include "lumra/engine/orchestrate/refine.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "lumra/base/text.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/engine/orchestrate/finishing.hpp"
#include "lumra/translate/checks/gloss.hpp"

namespace lumra::engine::orchestrate::refine {

namespace {

std::string trimmed(std::string_view text) { return std::string(base::text::trim(text)); }

// A cell written at most once and read from any thread.
template <class T>
class Once {
 public:
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_.emplace(std::move(value));
    return true;
  }
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

Once<Refiner>& refiner_slot() {
  static Once<Refiner> slot;
  return slot;
}
Once<Ask>& note_taker_slot() {
  static Once<Ask> slot;
  return slot;
}

// Every finding of the refined text must already be one of the line's.
bool findings_kept(const tr::PairPack& pack, const core::Line& line,
                   const std::vector<numguard::Flag>& found) {
  if (found.empty()) return true;
  if (line.numbers.empty()) return false;
  auto before = pack.check_numbers(line.source, line.target);
  return std::ranges::all_of(found, [&](const numguard::Flag& f) {
    return std::ranges::find(before, f) != before.end() &&
           std::ranges::find(line.numbers, f.text) != line.numbers.end();
  });
}

}  // namespace

tr::Answer DeviceModel::chat(tr::Messages messages, std::uint32_t max_tokens) {
  if (messages.size() != 2) return std::unexpected(tr::Error::request(std::string(kTwoMessages)));
  auto answer = ask_(messages[0].content, messages[1].content, max_tokens);
  if (!answer) return std::unexpected(tr::Error::request(answer.error().message()));
  return trimmed(*answer);
}

bool register_refiner(Refiner refiner) { return refiner && refiner_slot().set(std::move(refiner)); }
bool register_note_taker(Ask ask) { return ask && note_taker_slot().set(std::move(ask)); }
std::optional<Refiner> registered_refiner() { return refiner_slot().get(); }
std::optional<DeviceModel> registered_note_taker() {
  auto ask = note_taker_slot().get();
  if (!ask) return std::nullopt;
  return DeviceModel(std::move(*ask));
}

std::optional<core::Line> refined(const tr::PairPack& pack, const Refiner& refiner, const Job& job,
                                  const base::Clock& clock) {
  const core::Line& line = job.line;
  auto answer = refiner(job.messages, line.target);
  if (!answer || !*answer) return std::nullopt;
  std::string text = trimmed(translate::checks::gloss::strip(line.source, trimmed(**answer)));
  if (text.empty() || text == trimmed(line.target)) return std::nullopt;
  if (!pack.draft_is_translation(line.source, text)) return std::nullopt;
  auto found = pack.check_numbers(line.source, text);
  if (!findings_kept(pack, line, found)) return std::nullopt;
  bool flipped = pack.negation_flipped(line.source, text);
  if (flipped && !line.negation_flipped) return std::nullopt;

  core::Line out = line;
  out.numbers.clear();
  for (const auto& f : found) out.numbers.push_back(f.text);
  out.negation_flipped = flipped;
  out.misses = finishing::still_missed(line.misses, text);
  out.target = std::move(text);
  out.latency = std::chrono::duration<float>(clock.now() - job.heard).count();
  out.via = "refined";
  return out;
}

OnDevice OnDevice::start(bool wanted, const tr::PairPack& pack, KeptRef kept,
                         core::ClockRef clock) {
  if (!wanted) return {};
  auto refiner = registered_refiner();
  if (!refiner) return {};
  return with(std::move(*refiner), pack, std::move(kept), std::move(clock));
}

OnDevice OnDevice::with(Refiner refiner, const tr::PairPack& pack, KeptRef kept,
                        core::ClockRef clock) {
  OnDevice out;
  if (!refiner || !kept) return out;
  auto [jobs, in] = base::unbounded<Job>();
  auto queued = std::make_shared<std::atomic<std::uint32_t>>(0);
  if (!clock) clock = core::real_clock_ref();
  auto thread = base::try_spawn(
      "lumra-refine-device", "refinement",
      [pack, refiner = std::move(refiner), in = std::move(in), kept = std::move(kept), queued,
       clock = std::move(clock)](std::stop_token) mutable {
        while (auto first = in.recv()) {
          std::vector<Job> batch;
          batch.push_back(std::move(*first));
          while (auto more = in.try_recv()) batch.push_back(std::move(*more));
          // Only the newest two: the device model never works through a backlog.
          if (batch.size() > 2) {
            auto dropped = batch.size() - 2;
            *queued -= static_cast<std::uint32_t>(dropped);
            batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(dropped));
          }
          for (const auto& job : batch) {
            auto line = refined(pack, refiner, job, *clock);
            --*queued;
            if (line && !kept->replace(std::move(*line))) return;
          }
        }
      });
  if (!thread) return out;
  out.thread_ = std::move(*thread);
  out.jobs_ = std::move(jobs);
  out.queued_ = std::move(queued);
  return out;
}

void OnDevice::stop() {
  jobs_.reset();
  if (thread_.joinable()) thread_.join();
}

OnDevice& OnDevice::operator=(OnDevice&& other) noexcept {
  if (this != &other) {
    stop();
    thread_ = std::move(other.thread_);
    jobs_ = std::move(other.jobs_);
    queued_ = std::move(other.queued_);
  }
  return *this;
}

OnDevice::~OnDevice() { stop(); }

void OnDevice::polish(const core::Line& line, std::vector<tr::Message> messages,
                      base::Instant heard) {
  if (!jobs_ || line.via != "device" || line.error || line.untranslated ||
      trimmed(line.target).empty() || line.language == line.target_language) {
    return;
  }
  ++*queued_;
  if (!jobs_->send(Job{line, std::move(messages), heard})) --*queued_;
}

}  // namespace lumra::engine::orchestrate::refine
