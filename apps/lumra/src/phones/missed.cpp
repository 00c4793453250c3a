#include "phones/missed.hpp"

namespace lumra::phones {

std::uint64_t Missed::begin() {
  std::lock_guard lock(mutex_);
  lines_.clear();
  return ++run_;
}

void Missed::record(std::uint64_t run, base::Json& event) {
  if (!event.is_object()) return;
  auto kind = event.find("kind");
  if (kind == event.end() || *kind != "line") return;
  auto id = event.find("id");
  if (id == event.end() || !id->is_number_integer()) return;
  if (!id->is_number_unsigned() && id->get<std::int64_t>() < 0) return;
  std::uint64_t key = id->get<std::uint64_t>();
  event["run"] = run;
  std::lock_guard lock(mutex_);
  if (run != run_) return;
  lines_[key] = event;
  while (lines_.size() > kMostMissed) lines_.erase(lines_.begin());
}

base::Json Missed::lines() const {
  base::Json out = base::Json::array();
  std::lock_guard lock(mutex_);
  for (const auto& [id, line] : lines_) out.push_back(line);
  return out;
}

}  // namespace lumra::phones
