#include "lumra/engine/orchestrate/kept.hpp"

#include <algorithm>

namespace lumra::engine::orchestrate {

void Kept::push(std::deque<KeptLine>& queue, KeptLine line) {
  queue.push_back(std::move(line));
  while (queue.size() > kMost) queue.pop_front();
}

void Kept::keep(KeptLine line) {
  std::lock_guard lock(mutex_);
  push(main_, std::move(line));
}

void Kept::keep_apart(KeptLine line) {
  std::lock_guard lock(mutex_);
  push(apart_, std::move(line));
}

namespace {
std::optional<KeptLine> find_in(const std::deque<KeptLine>& queue, std::uint64_t id) {
  auto it = std::ranges::find_if(queue, [&](const KeptLine& k) { return k.line.id == id; });
  if (it == queue.end()) return std::nullopt;
  return *it;
}
}  // namespace

std::optional<KeptLine> Kept::find(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  return find_in(main_, id);
}

std::optional<KeptLine> Kept::find_any(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  if (auto found = find_in(main_, id)) return found;
  return find_in(apart_, id);
}

bool Kept::replace(core::Line line) {
  {
    std::lock_guard lock(mutex_);
    for (auto* queue : {&main_, &apart_}) {
      for (auto& k : *queue) {
        if (k.line.id == line.id) k.line = line;
      }
    }
  }
  return events_.send(core::event::Line{std::move(line)}).has_value();
}

std::size_t Kept::size() const {
  std::lock_guard lock(mutex_);
  return main_.size() + apart_.size();
}

}  // namespace lumra::engine::orchestrate
