#pragma once

// In-process stand-ins of a host's system listening providers.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "lumra/engine/listen/system.hpp"

namespace lumra::engine::listen::system::testing {

using namespace std::chrono_literals;

// A stream the test writes into.
struct Said {
  std::mutex mutex;
  std::deque<Heard> items;
  bool dropped = false;
  void add(Heard h) {
    std::lock_guard lock(mutex);
    items.push_back(std::move(h));
  }
};

class SaidStream final : public SystemListening {
 public:
  explicit SaidStream(std::shared_ptr<Said> said) : said_(std::move(said)) {}
  ~SaidStream() override {
    std::lock_guard lock(said_->mutex);
    said_->dropped = true;
  }
  std::optional<Heard> next(std::chrono::milliseconds) override {
    {
      std::lock_guard lock(said_->mutex);
      if (!said_->items.empty()) {
        auto h = std::move(said_->items.front());
        said_->items.pop_front();
        return h;
      }
    }
    std::this_thread::sleep_for(1ms);
    return std::nullopt;
  }

 private:
  std::shared_ptr<Said> said_;
};

// Audio the test hands over, read in whatever pieces it was given.
struct Sound {
  std::mutex mutex;
  std::deque<std::expected<std::vector<float>, Error>> reads;
};

class SoundCapture final : public SystemCapture {
 public:
  explicit SoundCapture(std::shared_ptr<Sound> sound) : sound_(std::move(sound)) {}
  std::expected<std::optional<std::vector<float>>, Error> read(std::chrono::milliseconds) override {
    std::lock_guard lock(sound_->mutex);
    if (sound_->reads.empty()) return std::nullopt;
    auto r = std::move(sound_->reads.front());
    sound_->reads.pop_front();
    if (!r) return std::unexpected(r.error());
    return std::optional<std::vector<float>>(std::move(*r));
  }

 private:
  std::shared_ptr<Sound> sound_;
};

class Provider final : public SystemSpeech {
 public:
  std::mutex mutex;
  std::deque<std::expected<void, Error>> listens;  // answers of listen, then streams
  std::deque<std::expected<void, Error>> captures;
  std::shared_ptr<Said> said = std::make_shared<Said>();
  std::shared_ptr<Sound> sound = std::make_shared<Sound>();
  std::vector<std::pair<std::string, std::vector<std::string>>> asked;
  std::atomic<bool> allowed{true};
  int listened = 0;
  int captured = 0;

  std::expected<ListeningBox, Error> listen(std::string_view language,
                                            const std::vector<std::string>& hints) override {
    std::lock_guard lock(mutex);
    ++listened;
    asked.emplace_back(std::string(language), hints);
    if (!listens.empty()) {
      auto r = listens.front();
      listens.pop_front();
      if (!r) return std::unexpected(r.error());
    }
    said = std::make_shared<Said>();
    return std::make_unique<SaidStream>(said);
  }
  bool permitted() override { return allowed.load(); }
  std::string name() const override { return "Host Speech"; }
  std::expected<CaptureBox, Error> capture() override {
    std::lock_guard lock(mutex);
    ++captured;
    if (!captures.empty()) {
      auto r = captures.front();
      captures.pop_front();
      if (!r) return std::unexpected(r.error());
    }
    return std::make_unique<SoundCapture>(sound);
  }
  std::shared_ptr<Said> stream() {
    std::lock_guard lock(mutex);
    return said;
  }
};

}  // namespace lumra::engine::listen::system::testing
