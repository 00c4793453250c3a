#pragma once

// The numbered queue of engine events that linked phones follow: at most 256, the oldest
// dropped first, read from a phone's cursor. Lives under the events lock.

#include <cstdint>
#include <deque>
#include <utility>

#include "lumra/base/json.hpp"

namespace lumra::phones {

inline constexpr std::size_t kMostEvents = 256;

struct EventsRead {
  base::Json events = base::Json::array();
  bool reset = false;
  std::uint64_t seq = 0;
};

class Events {
 public:
  void push(base::Json event);
  EventsRead after(std::uint64_t cursor) const;
  std::uint64_t seq() const { return seq_; }
  void clear() {
    queue_.clear();
    seq_ = 0;
  }

 private:
  std::deque<std::pair<std::uint64_t, base::Json>> queue_;
  std::uint64_t seq_ = 0;
};

// Whether the phones follow events of this kind.
bool queued_kind(const base::Json& event);

}  // namespace lumra::phones
