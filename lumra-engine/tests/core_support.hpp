#pragma once

// Scripted recogniser families, services on a manual clock and event helpers for the
// session core's tests.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lumra/testing/asr/fake.hpp"
#include "lumra/engine/core/services.hpp"

namespace lumra::engine::core::support {

// Loads fake recognisers; "succeeds" on GPU accelerators too, so the GPU branches run.
class FakeFamilies final : public Families {
 public:
  struct Loaded {
    Family family;
    std::filesystem::path folder;
    std::string language;
    Accelerator accelerator;
    bool int8 = false;
    std::shared_ptr<asr::FakeScript> script;
  };

  std::expected<RecognizerBox, asr::Error> load(Family family, const std::filesystem::path& folder,
                                                std::string_view language,
                                                const Accelerator& accelerator) override {
    return make(family, folder, language, accelerator, false);
  }
  std::uint64_t gpu_memory_needed(Family, const std::filesystem::path& folder) override {
    std::lock_guard lock(mutex);
    auto found = memory.find(folder.string());
    return found == memory.end() ? 0 : found->second;
  }
  asr::Speed speed(Family, const std::filesystem::path&, const Accelerator&) override {
    std::lock_guard lock(mutex);
    return family_speed;
  }
  bool parakeet_has_int8(const std::filesystem::path& folder) override {
    std::lock_guard lock(mutex);
    return int8_folders.contains(folder.string());
  }
  std::expected<RecognizerBox, asr::Error> load_parakeet_int8(
      const std::filesystem::path& folder, const Accelerator& accelerator) override {
    return make(Family::Parakeet, folder, "", accelerator, true);
  }

  // Failing loads: by folder, or on every GPU.
  void fail_folder(const std::string& folder, std::string text) {
    std::lock_guard lock(mutex);
    failing[folder] = std::move(text);
  }
  void fail_gpu(std::string text) {
    std::lock_guard lock(mutex);
    gpu_failure = std::move(text);
  }
  void set_speed(asr::Speed s) {
    std::lock_guard lock(mutex);
    speed_of_new = s;
  }
  // Holds every load until `open_gate`.
  void close_gate() {
    std::lock_guard lock(mutex);
    gate_open = false;
  }
  void open_gate() {
    {
      std::lock_guard lock(mutex);
      gate_open = true;
    }
    gate.notify_all();
  }
  std::vector<Loaded> loads() const {
    std::lock_guard lock(mutex);
    return loaded;
  }
  std::size_t load_count() const { return loads().size(); }
  // A load is under way (perhaps waiting at the gate).
  bool busy() const {
    std::lock_guard lock(mutex);
    return running > 0;
  }
  // Loads that ran at the same time, at most.
  int most_at_once() const {
    std::lock_guard lock(mutex);
    return peak;
  }

  mutable std::mutex mutex;
  std::condition_variable gate;
  bool gate_open = true;
  std::map<std::string, std::uint64_t> memory;
  std::set<std::string> int8_folders;
  std::map<std::string, std::string> failing;
  std::optional<std::string> gpu_failure;
  std::optional<asr::Speed> speed_of_new;
  asr::Speed family_speed = asr::Speed::RealTime;  // what the family promises before a load
  std::vector<Loaded> loaded;
  int running = 0;
  int peak = 0;
  std::chrono::milliseconds hold_each{0};

 private:
  std::expected<RecognizerBox, asr::Error> make(Family family, const std::filesystem::path& folder,
                                                std::string_view language,
                                                const Accelerator& accelerator, bool int8) {
    std::unique_lock lock(mutex);
    ++running;
    peak = std::max(peak, running);
    gate.wait(lock, [&] { return gate_open; });
    if (hold_each.count() > 0) {
      lock.unlock();
      std::this_thread::sleep_for(hold_each);
      lock.lock();
    }
    --running;
    if (auto f = failing.find(folder.string()); f != failing.end()) {
      return std::unexpected(asr::Error::plain(f->second));
    }
    if (gpu_failure && runtime::is_gpu(accelerator)) {
      return std::unexpected(asr::Error::plain(*gpu_failure));
    }
    auto [recognizer, script] = asr::FakeRecognizer::make();
    script->switches_language(true);
    if (speed_of_new) script->set_speed(*speed_of_new);
    loaded.push_back(Loaded{family, folder, std::string(language), accelerator, int8, script});
    return std::move(recognizer);
  }
};

struct Rig {
  std::shared_ptr<FakeFamilies> families = std::make_shared<FakeFamilies>();
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  std::shared_ptr<kept::Kept> slot = std::make_shared<kept::Kept>(clock);
  Services services;

  Rig() {
    services.families = families;
    services.clock = clock;
    services.reverse = slot;
  }
  std::shared_ptr<const Services> done() const { return complete(services); }
};

// Moves the manual clock on while `work` runs, so that polls on it come round.
template <class Work>
void with_time_moving(base::ManualClock& clock, Work&& work) {
  std::jthread mover([&](std::stop_token done) {
    while (!done.stop_requested()) {
      clock.advance(std::chrono::milliseconds(50));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  work();
}

inline EngineConfig config_for(std::string_view pair, Accelerator accelerator = runtime::Cpu{}) {
  auto config = EngineConfig::make("/models/main", "/bin/llama-server", "/models/t.gguf");
  config.pack = *pack(pair);
  config.accelerator = accelerator;
  return config;
}

inline std::vector<Event> drain(base::Receiver<Event>& events) {
  std::vector<Event> out;
  for (auto& e : events.drain()) out.push_back(std::move(e));
  return out;
}

// The codes of the notices among the events, in order.
inline std::vector<std::string> notice_codes(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (auto* n = std::get_if<event::Notice>(&e)) out.emplace_back(code(n->notice));
  }
  return out;
}

template <class N>
std::vector<N> notices_of(const std::vector<Event>& events) {
  std::vector<N> out;
  for (const auto& e : events) {
    if (auto* n = std::get_if<event::Notice>(&e)) {
      if (auto* m = std::get_if<N>(&n->notice)) out.push_back(*m);
    }
  }
  return out;
}

// "loading:speech recognition", "failed:...", ... for the state events.
inline std::vector<std::string> states(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (auto* s = std::get_if<event::State>(&e)) {
      out.push_back(std::string(state_text(s->state.kind)) + ":" + s->state.text);
    }
  }
  return out;
}

// Audio that yields numbered frames (each frame's samples all hold its number) up to a
// limit, then nothing; it may also end.
class FakeAudio final : public Audio {
 public:
  struct Record {
    std::mutex mutex;
    std::size_t limit = 0;
    std::size_t made = 0;
    bool ends = false;
    bool closed = false;
    std::size_t batches = 0;
  };
  explicit FakeAudio(std::shared_ptr<Record> r) : record_(std::move(r)) {}
  Batch frames() override {
    Batch out;
    {
      std::lock_guard lock(record_->mutex);
      ++record_->batches;
      if (record_->made < record_->limit) {
        out.frames.emplace_back(512, static_cast<float>(record_->made++));
        return out;
      }
      out.ended = record_->ends;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return out;
  }
  void close() override {
    std::lock_guard lock(record_->mutex);
    record_->closed = true;
  }

 private:
  std::shared_ptr<Record> record_;
};

}  // namespace lumra::engine::core::support
