#include "lumra/engine/core/kept.hpp"

#include <utility>

#include "lumra/base/thread.hpp"

namespace lumra::engine::core::kept {

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool Key::operator==(const Key& other) const {
  return same_folder(folder, other.folder) && language == other.language &&
         accelerator == other.accelerator && runs_on == other.runs_on;
}

struct Ticket::State {
  enum class Out : std::uint8_t { None, Begun, OnCpu, OnGpu };

  explicit State(ClockRef c, std::chrono::nanoseconds k) : clock(std::move(c)), keep_for(k) {}

  ClockRef clock;
  std::chrono::nanoseconds keep_for;
  mutable std::mutex mutex;
  std::condition_variable returned;
  std::optional<std::pair<Key, RecognizerBox>> stored;
  std::uint64_t ticket = 0;
  Out out = Out::None;
  std::uint64_t generation = 0;
  std::uint64_t tickets = 0;
  std::uint64_t releases = 0;
};

Ticket::Ticket(Ticket&& other) noexcept
    : slot_(std::move(other.slot_)), number_(other.number_), releases_(other.releases_) {}

Ticket& Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    give_back();
    slot_ = std::move(other.slot_);
    number_ = other.number_;
    releases_ = other.releases_;
  }
  return *this;
}

Ticket::~Ticket() { give_back(); }

void Ticket::give_back() {
  if (!slot_) return;
  {
    std::lock_guard lock(slot_->mutex);
    if (slot_->ticket == number_ && slot_->out != State::Out::None) slot_->out = State::Out::None;
  }
  slot_->returned.notify_all();
  slot_.reset();
}

bool Ticket::voided() const {
  if (!slot_) return false;
  std::lock_guard lock(slot_->mutex);
  return releases_ != slot_->releases;
}

std::optional<RecognizerBox> Ticket::take(const Key& key) {
  if (!slot_) return std::nullopt;
  std::optional<std::pair<Key, RecognizerBox>> found;
  {
    std::lock_guard lock(slot_->mutex);
    if (slot_->ticket == number_ && slot_->out != State::Out::None) {
      slot_->out = is_cpu(key.where()) ? State::Out::OnCpu : State::Out::OnGpu;
    }
    found = std::exchange(slot_->stored, std::nullopt);
  }
  if (found && found->first == key) return std::move(found->second);
  return std::nullopt;
}

Kept::Kept(ClockRef clock, std::chrono::nanoseconds keep_for)
    : state_(std::make_shared<Ticket::State>(std::move(clock), keep_for)) {}

Ticket Kept::begin() {
  std::unique_lock lock(state_->mutex);
  state_->returned.wait(lock, [&] { return state_->out == Ticket::State::Out::None; });
  std::uint64_t number = ++state_->tickets;
  state_->ticket = number;
  state_->out = Ticket::State::Out::Begun;
  return Ticket(state_, number, state_->releases);
}

std::optional<Ticket> Kept::try_begin() {
  std::lock_guard lock(state_->mutex);
  if (state_->out != Ticket::State::Out::None) return std::nullopt;
  std::uint64_t number = ++state_->tickets;
  state_->ticket = number;
  state_->out = Ticket::State::Out::Begun;
  return Ticket(state_, number, state_->releases);
}

std::optional<Key> Kept::held(const std::filesystem::path& folder,
                              std::string_view language) const {
  std::lock_guard lock(state_->mutex);
  if (state_->stored && same_folder(state_->stored->first.folder, folder) &&
      state_->stored->first.language == language) {
    return state_->stored->first;
  }
  return std::nullopt;
}

std::optional<RecognizerBox> Kept::take_exact(const Key& key) {
  std::lock_guard lock(state_->mutex);
  if (!state_->stored || !(state_->stored->first == key)) return std::nullopt;
  auto found = std::exchange(state_->stored, std::nullopt);
  return std::move(found->second);
}

bool Kept::holds_exact(const Key& key) const {
  std::lock_guard lock(state_->mutex);
  return state_->stored && state_->stored->first == key;
}

void Kept::release_gpu() {
  std::optional<std::pair<Key, RecognizerBox>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->out != Ticket::State::Out::None && state_->out != Ticket::State::Out::OnCpu) {
      ++state_->releases;
    }
    if (state_->stored && !is_cpu(state_->stored->first.where())) {
      dropped = std::exchange(state_->stored, std::nullopt);
    }
  }
}

void Kept::release() {
  std::optional<std::pair<Key, RecognizerBox>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->out != Ticket::State::Out::None) ++state_->releases;
    dropped = std::exchange(state_->stored, std::nullopt);
  }
}

bool Kept::expire(Ticket::State& state, std::uint64_t generation) {
  std::optional<std::pair<Key, RecognizerBox>> dropped;
  {
    std::lock_guard lock(state.mutex);
    if (state.generation != generation) return false;
    dropped = std::exchange(state.stored, std::nullopt);
  }
  return dropped.has_value();
}

bool Kept::expire(std::uint64_t generation) { return expire(*state_, generation); }

void keep(Kept& slot, Key key, RecognizerBox recognizer, std::optional<Ticket> ticket) {
  auto& state = *slot.state_;
  recognizer->forget();
  std::optional<std::pair<Key, RecognizerBox>> dropped;
  RecognizerBox refused;
  std::optional<std::uint64_t> generation;
  {
    std::lock_guard lock(state.mutex);
    if (ticket && ticket->releases_ != state.releases) {
      refused = std::move(recognizer);
    } else {
      generation = ++state.generation;
      dropped = std::exchange(state.stored, std::pair{std::move(key), std::move(recognizer)});
    }
  }
  dropped.reset();
  refused.reset();
  ticket.reset();
  if (!generation) return;
  auto started = slot.timers_.start(
      "lumra-kept", "kept", [shared = slot.state_, mine = *generation](std::stop_token stop) {
        if (shared->clock->sleep_for(shared->keep_for, stop)) (void)Kept::expire(*shared, mine);
      });
  if (!started) (void)slot.expire(*generation);
}

Kept& reverse() {
  static Kept slot;
  return slot;
}

}  // namespace lumra::engine::core::kept
