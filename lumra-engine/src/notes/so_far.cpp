#include "lumra/engine/notes/so_far.hpp"

namespace lumra::engine::notes::so_far {

void MeetingSoFar::keep(Kept kept) {
  auto guard = held_->lock_anyway();
  *guard = std::move(kept);
}

void MeetingSoFar::clear() {
  std::optional<Kept> taken = take();
  taken.reset();
}

std::optional<Kept> MeetingSoFar::take() {
  auto guard = held_->lock_anyway();
  std::optional<Kept> out = std::move(*guard);
  guard->reset();
  return out;
}

}  // namespace lumra::engine::notes::so_far
