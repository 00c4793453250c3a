#pragma once

// The final lines of the current engine run, kept so that a page that was asleep can
// catch up: at most 500, by line id, each stamped with its run.

#include <cstdint>
#include <map>
#include <mutex>

#include "lumra/base/json.hpp"

namespace lumra::phones {

inline constexpr std::size_t kMostMissed = 500;

class Missed {
 public:
  // A new run, emptied; its number.
  std::uint64_t begin();
  // Stamps a line event with "run" and keeps a copy when the run is still current.
  void record(std::uint64_t run, base::Json& event);
  // The kept lines by ascending id.
  base::Json lines() const;

 private:
  mutable std::mutex mutex_;  // guards run_ and lines_
  std::uint64_t run_ = 0;
  std::map<std::uint64_t, base::Json> lines_;
};

}  // namespace lumra::phones
