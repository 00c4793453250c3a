#include "phones/events.hpp"

namespace lumra::phones {

void Events::push(base::Json event) {
  queue_.emplace_back(++seq_, std::move(event));
  while (queue_.size() > kMostEvents) queue_.pop_front();
}

EventsRead Events::after(std::uint64_t cursor) const {
  EventsRead out;
  out.seq = seq_;
  std::uint64_t front = queue_.empty() ? seq_ + 1 : queue_.front().first;
  out.reset = cursor > seq_ || cursor + 1 < front;
  for (const auto& [n, event] : queue_) {
    if (out.reset || n > cursor) out.events.push_back(event);
  }
  return out;
}

bool queued_kind(const base::Json& event) {
  auto it = event.find("kind");
  if (it == event.end() || !it->is_string()) return false;
  const auto& k = it->get_ref<const std::string&>();
  return k == "line" || k == "also" || k == "draft" || k == "partial" || k == "discard";
}

}  // namespace lumra::phones
