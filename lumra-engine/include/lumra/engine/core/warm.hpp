#pragma once

// The application's one keeper of models between live sessions: it prepares a
// session's recognisers and translation server ahead of time, keeps a finished
// session's models for a while, and reports cold, preparing or ready.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "lumra/engine/core/events.hpp"
#include "lumra/engine/core/family.hpp"
#include "lumra/engine/core/neighbours.hpp"
#include "lumra/engine/core/time.hpp"

namespace lumra::engine::core {

struct EngineConfig;
struct Services;

namespace warm {

struct Key {
  std::filesystem::path folder;
  std::string language;
  Accelerator accelerator;
  Family family = Family::Parakeet;

  // From the session's configuration.
  static Key of(const EngineConfig& config);
  bool operator==(const Key& other) const;
};

struct Kept {
  std::pair<Key, RecognizerBox> main;
  std::optional<std::pair<Key, RecognizerBox>> fallback;
  std::optional<Notice> notice;
  Accelerator accelerator;
};

}  // namespace warm

enum class WarmState : std::uint8_t { Cold = 0, Preparing = 1, Ready = 2 };
// "cold", "preparing", "ready".
std::string_view state_text(WarmState state);

class Warm;

// Marks one running session as a user of the keeper.
class [[nodiscard]] InUse {
 public:
  explicit InUse(std::shared_ptr<struct WarmInner> inner) : inner_(std::move(inner)) {}
  InUse(InUse&&) noexcept = default;
  InUse& operator=(InUse&&) = delete;
  InUse(const InUse&) = delete;
  ~InUse();

 private:
  std::shared_ptr<struct WarmInner> inner_;
};

using Tell = std::function<void(const std::string& text)>;

class Warm {
 public:
  // Nothing held; keeps for 600 s. `services` gives the loaders and the clock.
  static Warm make(std::shared_ptr<const Services> services);

  void on_change(std::function<void(WarmState)> callback) const;
  void set_keep(std::chrono::nanoseconds keep_for) const;
  WarmState state() const;
  void prepare(const EngineConfig& config) const;
  InUse begin(const std::atomic<bool>& stop, const Tell& tell, bool same_language) const;
  bool holds(const warm::Key& key) const;
  std::optional<warm::Kept> take(const warm::Key& key) const;
  void give_back(warm::Kept kept) const;
  bool has_server(const ServerConfig& settings) const;
  void keep_server(const ServerUser& server) const;
  void drop_other_server(const ServerConfig& settings) const;
  void release_recognizers() const;
  void release() const;
  bool expire(base::Instant at) const;
  void keep_now() const;
  void changed() const;
  std::uint64_t generation() const;

  // For the recogniser loader: puts back `kept` only when no release came since `seen`.
  void give_back_if(std::uint64_t seen, warm::Kept kept) const;
  bool in_use() const;
  const std::shared_ptr<WarmInner>& inner() const { return inner_; }
  // A handle for the keeper's own threads: it does not keep the keeper's owners alive, so
  // such a thread is never the last owner of the crew it runs in.
  static Warm make_from(std::shared_ptr<WarmInner> inner);

 private:
  struct Owners;
  Warm(std::shared_ptr<WarmInner> inner, std::shared_ptr<Owners> owners)
      : inner_(std::move(inner)), owners_(std::move(owners)) {}
  std::shared_ptr<WarmInner> inner_;
  // Shared by the handles made by `make` and their copies: the last to go stops and joins
  // the keeper's threads.
  std::shared_ptr<Owners> owners_;
};

}  // namespace lumra::engine::core
