#include "nearby/lan/peers.hpp"

#include <algorithm>
#include <chrono>

namespace lumra::nearby::lan {

double Peers::refilled(const Peer& p, base::Instant now) const {
  double elapsed = 0;
  if (now > p.last) elapsed = std::chrono::duration<double>(now - p.last).count();
  return std::min(p.tokens + rate_ * elapsed, burst_);
}

Admission Peers::admit(const IpAddress& address, base::Instant now) {
  auto it = peers_.find(address);
  if (it == peers_.end()) {
    if (peers_.size() >= kMostAddresses) {
      std::erase_if(peers_, [&](const auto& entry) {
        return entry.second.open == 0 && refilled(entry.second, now) >= burst_;
      });
      if (peers_.size() >= kMostAddresses) return Admission::Refused;
    }
    it = peers_.emplace(address, Peer{burst_, 0, now}).first;
  }
  Peer& p = it->second;
  if (p.open >= max_open_) return Admission::Refused;
  p.tokens = refilled(p, now);
  p.last = now;
  ++p.open;
  if (p.tokens >= 1) {
    p.tokens -= 1;
    return Admission::Admitted;
  }
  return Admission::OverRate;
}

void Peers::release(const IpAddress& address) {
  auto it = peers_.find(address);
  if (it != peers_.end() && it->second.open > 0) --it->second.open;
}

std::uint32_t Peers::open(const IpAddress& address) const {
  auto it = peers_.find(address);
  return it == peers_.end() ? 0 : it->second.open;
}

}  // namespace lumra::nearby::lan
