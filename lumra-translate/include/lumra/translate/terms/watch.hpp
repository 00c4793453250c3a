#pragma once

// Term packs kept under watch until the conversation shows their subject.

#include <cstdint>
#include <set>
#include <vector>

#include "lumra/translate/terms/match.hpp"
#include "lumra/translate/terms/pack.hpp"

namespace lumra::translate::terms {

struct Watched {
  Pack pack;
  Compiled compiled;
  std::set<std::uint32_t> found;
  bool phrase = false;

  explicit Watched(Pack p);
};

class PackWatch {
 public:
  explicit PackWatch(std::vector<Pack> packs = {});

  // The packs switched on by this line, in watch order; they leave the watch.
  std::vector<Pack> hear(std::string_view line);
  void replace(std::vector<Pack> packs);

  const std::vector<Watched>& watched() const { return watched_; }

 private:
  std::vector<Watched> watched_;
};

}  // namespace lumra::translate::terms
