#pragma once

// Admission of a local server's clients by address: a token bucket and a count of open
// connections per address, and a bound on how many addresses are remembered. Not safe
// for threads by itself; its owner keeps it under a mutex.

#include <cstddef>
#include <cstdint>
#include <map>

#include "lumra/base/clock.hpp"
#include "nearby/lan/lan.hpp"

namespace lumra::nearby::lan {

enum class Admission : std::uint8_t {
  Admitted = 0,  // a token was taken
  OverRate = 1,  // counted as open, to be answered "too many requests" and released
  Refused = 2,   // nothing recorded; close at once
};

class Peers {
 public:
  // The same bound for every server's table.
  static constexpr std::size_t kMostAddresses = 64;

  Peers(double burst, double rate, std::uint32_t max_open)
      : burst_(burst), rate_(rate), max_open_(max_open) {}

  Admission admit(const IpAddress& address, base::Instant now);
  // One admitted connection of the address has ended; never below zero.
  void release(const IpAddress& address);

  std::size_t size() const { return peers_.size(); }
  // Connections of the address admitted and not released (0 when unknown).
  std::uint32_t open(const IpAddress& address) const;

 private:
  struct Peer {
    double tokens = 0;
    std::uint32_t open = 0;
    base::Instant last;
  };
  double refilled(const Peer& p, base::Instant now) const;

  std::map<IpAddress, Peer> peers_;
  double burst_;
  double rate_;
  std::uint32_t max_open_;
};

}  // namespace lumra::nearby::lan
