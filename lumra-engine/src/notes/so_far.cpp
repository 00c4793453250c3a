#include "lumra/engine/notes/so_far.hpp"

namespace lumra::engine::notes::so_far {

void MeetingSoFar::keep(Kept kept) {
  auto guard = held_->lock_anyway();
  *guard = std::move(kept);
}

void MeetingSoFar::clear() {
  Kept dropped;  // freed after the lock is let go
  {
    auto guard = held_->lock_anyway();
    if (*guard) dropped = std::move(**guard);
    guard->reset();
  }
}

std::optional<Kept> MeetingSoFar::take() {
  auto guard = held_->lock_anyway();
  std::optional<Kept> out = std::move(*guard);
  guard->reset();
  return out;
}

}  // namespace lumra::engine::notes::so_far
