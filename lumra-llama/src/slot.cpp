#include "lumra/llama/slot.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "lumra/base/error.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/llama/base_model.hpp"
#include "slot_testing.hpp"

namespace lumra::llama {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Registry {
  std::mutex mu;
  std::optional<Loader> loader;
  std::optional<FallbackCode> off;
  std::vector<std::pair<Clock::time_point, std::shared_ptr<std::atomic<bool>>>> left;
  std::optional<std::filesystem::path> marker;
  std::size_t inside = 0;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Separate locks, as the calls that take them never nest.
std::mutex off_mu, left_mu, inside_mu, loader_mu, marker_mu;
std::atomic<std::size_t> loaded{0};

void note_left(std::shared_ptr<std::atomic<bool>> finished) {
  std::lock_guard lk(left_mu);
  registry().left.emplace_back(Clock::now(), std::move(finished));
}

std::optional<std::filesystem::path> marker_path() {
  std::lock_guard lk(marker_mu);
  return registry().marker;
}

void write_marker(const std::filesystem::path& path) {
  if (FILE* f = std::fopen(path.c_str(), "we")) std::fclose(f);
}

}  // namespace

void set_in_process(Loader l) {
  std::lock_guard lk(loader_mu);
  if (!registry().loader) registry().loader = std::move(l);
}

void turn_off(FallbackCode code) {
  std::lock_guard lk(off_mu);
  if (!registry().off) registry().off = code;
}

LoaderState loader(bool force) {
  if (!force) {
    bool stale = false;
    {
      std::lock_guard lk(left_mu);
      auto& left = registry().left;
      std::erase_if(left, [](const auto& e) { return e.second->load(); });
      for (const auto& e : left) stale = stale || Clock::now() - e.first >= 3s;
    }
    if (stale) turn_off(FallbackCode::StoppedAnswering);
  }
  std::optional<FallbackCode> off;
  if (!force) {
    std::lock_guard lk(off_mu);
    off = registry().off;
  }
  if (off) return *off;
  std::lock_guard lk(loader_mu);
  if (registry().loader) return *registry().loader;
  return std::monostate{};
}

bool watch_crashes(const std::filesystem::path& marker) {
  std::error_code ec;
  bool found = std::filesystem::exists(marker, ec);
  if (found) {
    turn_off(FallbackCode::CrashedLastTime);
    std::filesystem::remove(marker, ec);
  }
  std::lock_guard lk(marker_mu);
  if (!registry().marker) registry().marker = marker;
  return found;
}

Inside Inside::enter() {
  auto marker = marker_path();
  std::lock_guard lk(inside_mu);
  if (marker) {
    std::error_code ec;
    if (registry().inside == 0 || !std::filesystem::exists(*marker, ec)) write_marker(*marker);
  }
  ++registry().inside;
  return Inside();
}

Inside::~Inside() {
  if (!held_) return;
  auto marker = marker_path();
  std::lock_guard lk(inside_mu);
  std::size_t before = registry().inside;
  if (before > 0) --registry().inside;
  if (before <= 1 && marker) {
    std::error_code ec;
    std::filesystem::remove(*marker, ec);
  }
}

std::size_t loaded_count() { return loaded.load(); }

// What the request thread and the waiting caller share.
struct Slot::Life {
  std::mutex mu;
  Clock::time_point last = Clock::now();
  void touch() {
    std::lock_guard lk(mu);
    last = Clock::now();
  }
  Clock::duration silent() {
    std::lock_guard lk(mu);
    return Clock::now() - last;
  }
};

namespace {

struct Exchange {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> pieces;
  std::optional<MaybeAnswer> result;
  bool ended = false;  // the thread is gone, with or without a result
};

}  // namespace

Slot::Slot(std::unique_ptr<InProcessModel> model)
    : model_(std::move(model)), life_(std::make_shared<Life>()) {
  if (model_) ++loaded;
}

Slot::~Slot() {
  std::lock_guard lk(mu_);
  if (model_) {
    model_.reset();
    --loaded;
  }
}

std::expected<std::shared_ptr<InProcessModel>, Error> Slot::model() {
  std::lock_guard lk(mu_);
  if (model_) return model_;
  if (stuck_)
    return std::unexpected(Error::server("translation in this process stopped answering"));
  return std::unexpected(Error::server("translation in this process was stopped"));
}

void Slot::stop() {
  std::shared_ptr<InProcessModel> m;
  {
    std::lock_guard lk(mu_);
    m = std::move(model_);
    model_.reset();
  }
  if (m) {
    --loaded;
    m->stop();
  }
}

SlotOutcome Slot::run(std::chrono::nanoseconds limit, std::chrono::nanoseconds patience,
                      Messages messages, std::uint32_t max_tokens, const Until& until,
                      const OnPiece& on_piece) {
  auto done = [](MaybeAnswer r) { return SlotOutcome{SlotEnd::Done, std::move(r)}; };
  auto m = model();
  if (!m) return done(std::unexpected(m.error()));
  if (until && until()) return done(std::optional<std::string>());
  Inside inside = Inside::enter();
  const bool base = wants_base_model();

  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto ex = std::make_shared<Exchange>();
  std::vector<Message> copied(messages.begin(), messages.end());
  const auto start = Clock::now();
  life_->touch();
  // The base library names it (cut to what Linux keeps); naming never fails a start.
  auto thread = requests_.start("lumra-translate-in-app", "translation in this process",
                                [model = *m, life = life_, cancel, finished, ex,
                                 copied = std::move(copied), max_tokens,
                                 base](std::stop_token stop) {
                                  std::optional<MaybeAnswer> result;
                                  // An escaped exception ends the request without a result, never
                                  // the thread's report of its end.
                                  base::run_guarded("translation in this process", [&] {
                                    Restore restore(set_base_model(base));
                                    result = model->chat_streaming_until(
                                        copied, max_tokens,
                                        [&](std::string_view piece) {
                                          life->touch();
                                          std::lock_guard lk(ex->mu);
                                          ex->pieces.emplace_back(piece);
                                        },
                                        [&] {
                                          life->touch();
                                          return cancel->load() || stop.stop_requested();
                                        });
                                  });
                                  life->touch();
                                  finished->store(true);
                                  std::lock_guard lk(ex->mu);
                                  ex->result = std::move(result);
                                  ex->ended = true;
                                  ex->cv.notify_all();
                                });
  if (!thread) {
    return done(std::unexpected(
        Error::request(fmt::format("cannot start a request: {}", thread.error().message()))));
  }

  auto deliver = [&](std::unique_lock<std::mutex>& lk) {
    while (!ex->pieces.empty()) {
      std::string piece = std::move(ex->pieces.front());
      ex->pieces.pop_front();
      lk.unlock();
      if (on_piece) on_piece(piece);
      lk.lock();
    }
  };
  auto stopped_meanwhile = [&] {
    std::lock_guard lk(mu_);
    return !model_;
  };
  // What came back: the answer, or the thread's end without one.
  auto answered = [&](std::unique_lock<std::mutex>& lk) {
    deliver(lk);
    if (ex->result) return done(std::move(*ex->result));
    return done(
        std::unexpected(Error::request("translation in this process ended without an answer")));
  };

  const auto deadline = start + limit;
  bool stopping = false;
  {
    std::unique_lock lk(ex->mu);
    for (;;) {
      auto until_when = std::min(Clock::now() + 20ms, deadline);
      ex->cv.wait_until(lk, until_when, [&] { return ex->ended; });
      if (ex->ended) return answered(lk);
      lk.unlock();
      if (stopped_meanwhile()) {
        cancel->store(true);
        note_left(finished);
        return done(std::unexpected(Error::stopped()));
      }
      auto now = Clock::now();
      if (now >= deadline) break;
      if (now - start >= patience && life_->silent() >= patience) break;
      lk.lock();
      deliver(lk);
      lk.unlock();
      if (!stopping && until && until()) {
        cancel->store(true);
        stopping = true;
      }
      lk.lock();
    }
  }

  // Out of time or silent: a short grace for the model to notice.
  cancel->store(true);
  auto late = [&] {
    return SlotOutcome{stopping ? SlotEnd::Done : SlotEnd::TimedOut, std::optional<std::string>()};
  };
  {
    std::unique_lock lk(ex->mu);
    if (ex->cv.wait_for(lk, 3s, [&] { return ex->ended; })) return late();
  }
  if (life_->silent() < patience) return SlotOutcome{SlotEnd::TimedOut, {}};
  const auto grace = std::clamp<std::chrono::nanoseconds>(patience, 2s, 30s);
  const auto give_up = Clock::now() + grace;
  while (Clock::now() < give_up) {
    {
      std::unique_lock lk(ex->mu);
      if (ex->cv.wait_for(lk, 20ms, [&] { return ex->ended; })) return late();
    }
    if (stopped_meanwhile()) {
      note_left(finished);
      return done(std::unexpected(Error::stopped()));
    }
  }
  turn_off(FallbackCode::StoppedAnswering);
  stuck_ = true;
  stop();
  return SlotOutcome{SlotEnd::StoppedAnswering, {}};
}

std::expected<std::shared_ptr<Slot>, Error> load(const ServerConfig& config, const Loader& loader,
                                                 const StopFlag& stop) {
  Inside inside = Inside::enter();
  LUMRA_TRY(model, loader(config, stop));
  return std::make_shared<Slot>(std::move(*model));
}

namespace inspect {

void reset_in_process() {
  {
    std::lock_guard lk(off_mu);
    registry().off.reset();
  }
  {
    std::lock_guard lk(left_mu);
    registry().left.clear();
  }
  {
    std::lock_guard lk(marker_mu);
    registry().marker.reset();
  }
  {
    std::lock_guard lk(loader_mu);
    registry().loader.reset();
  }
}

std::size_t left_count() {
  std::lock_guard lk(left_mu);
  return registry().left.size();
}

}  // namespace inspect
}  // namespace lumra::llama
