#pragma once

// The process-wide slot that keeps the other side's check recogniser between two-way
// sessions, with tickets that coordinate whoever loads or uses it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lumra/base/thread.hpp"
#include "lumra/engine/core/family.hpp"
#include "lumra/engine/core/placeholder.hpp"
#include "lumra/engine/core/time.hpp"

namespace lumra::engine::core::kept {

// Paths compared component by component, as the keepers compare folders.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

struct Key {
  std::filesystem::path folder;
  std::string language;
  Accelerator accelerator;
  // The accelerator of the encoder when the rest runs on the CPU.
  std::optional<Accelerator> runs_on;

  // Where the recogniser runs.
  const Accelerator& where() const { return runs_on ? *runs_on : accelerator; }
  bool operator==(const Key& other) const;
};

class Kept;

// A reservation of the slot; dropping it gives it back.
class [[nodiscard]] Ticket {
 public:
  Ticket(Ticket&& other) noexcept;
  Ticket& operator=(Ticket&& other) noexcept;
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;
  ~Ticket();

  // Empties the slot; the recogniser comes back only when its key equals `key`.
  std::optional<RecognizerBox> take(const Key& key);
  std::uint64_t number() const { return number_; }
  // A release came since the ticket was taken; what it holds must not be kept.
  bool voided() const;

 private:
  friend class Kept;
  friend void keep(Kept& slot, Key key, RecognizerBox recognizer, std::optional<Ticket> ticket);
  struct State;
  Ticket(std::shared_ptr<State> slot, std::uint64_t number, std::uint64_t releases)
      : slot_(std::move(slot)), number_(number), releases_(releases) {}
  void give_back();

  std::shared_ptr<State> slot_;
  std::uint64_t number_ = 0;
  std::uint64_t releases_ = 0;
};

// Its keep timers end with it.
class Kept {
 public:
  explicit Kept(ClockRef clock = real_clock_ref(),
                std::chrono::nanoseconds keep_for = std::chrono::seconds(600));
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;

  // Waits while another ticket is out.
  Ticket begin();
  // Nothing at once when a ticket is out.
  std::optional<Ticket> try_begin();
  // The held key when its folder and language are these.
  std::optional<Key> held(const std::filesystem::path& folder, std::string_view language) const;
  std::optional<RecognizerBox> take_exact(const Key& key);
  bool holds_exact(const Key& key) const;
  // Voids an outstanding ticket not known to run on the CPU; drops a GPU recogniser.
  void release_gpu();
  // Voids an outstanding ticket and drops the recogniser.
  void release();
  // Drops the recogniser when no newer keep happened; says whether one was dropped.
  bool expire(std::uint64_t generation);

 private:
  friend class Ticket;
  friend void keep(Kept& slot, Key key, RecognizerBox recognizer, std::optional<Ticket> ticket);
  static bool expire(Ticket::State& state, std::uint64_t generation);

  std::shared_ptr<Ticket::State> state_;
  base::Crew timers_;
};

// Keeps a session's check recogniser for the keep time, unless `ticket` was voided.
void keep(Kept& slot, Key key, RecognizerBox recognizer, std::optional<Ticket> ticket);

// The one slot of the process.
Kept& reverse();

// Left in a session's place once its recogniser went to the slot.
class Gone final : public Placeholder {
 public:
  Gone() : Placeholder("Gone", "the recognizer was given back") {}
};

}  // namespace lumra::engine::core::kept
