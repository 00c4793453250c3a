#include <algorithm>
#include <unordered_set>

#include "lumra/translate/terms/watch.hpp"

namespace lumra::translate::terms {

Watched::Watched(Pack p) : pack(std::move(p)), compiled(pack.entries, no_targets) {}

PackWatch::PackWatch(std::vector<Pack> packs) {
  watched_.reserve(packs.size());
  for (auto& p : packs) watched_.emplace_back(std::move(p));
}

std::vector<Pack> PackWatch::hear(std::string_view line) {
  std::vector<Pack> on;
  if (watched_.empty()) return on;
  const auto tokens = words(line);
  for (std::size_t i = 0; i < watched_.size();) {
    Watched& w = watched_[i];
    for (const Hit& h : claim(w.compiled.hits(tokens), tokens.size())) {
      w.found.insert(w.compiled.patterns()[std::get<2>(h)].entry);
      if (std::get<1>(h) >= 2) w.phrase = true;
    }
    if (w.found.size() > 2 && w.phrase) {
      on.push_back(std::move(w.pack));
      watched_.erase(watched_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  return on;
}

void PackWatch::replace(std::vector<Pack> packs) {
  std::unordered_set<std::string> watched_ids;
  for (const auto& w : watched_) watched_ids.insert(w.pack.id);
  std::unordered_set<std::string> kept_ids;
  std::vector<Pack> fresh;
  for (auto& p : packs) {
    if (watched_ids.contains(p.id)) {
      kept_ids.insert(p.id);
    } else {
      fresh.push_back(std::move(p));
    }
  }
  std::vector<Watched> next;
  next.reserve(kept_ids.size() + fresh.size());
  for (auto& w : watched_) {
    if (kept_ids.contains(w.pack.id)) next.push_back(std::move(w));
  }
  for (auto& p : fresh) next.emplace_back(std::move(p));
  watched_ = std::move(next);
}

}  // namespace lumra::translate::terms
