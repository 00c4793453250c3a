#pragma once

// Neighbours of a test's own, in force while it runs, the standard ones again after.
// Only tests include this.

#include "settings/neighbours.hpp"

namespace lumra::settings {

// Kept beside the standard neighbours; nullptr puts those back.
void set_neighbours(const Neighbours* replacement);

class NeighboursInForce {
 public:
  explicit NeighboursInForce(const Neighbours& n) { set_neighbours(&n); }
  ~NeighboursInForce() { set_neighbours(nullptr); }
  NeighboursInForce(const NeighboursInForce&) = delete;
  NeighboursInForce& operator=(const NeighboursInForce&) = delete;
};

}  // namespace lumra::settings
