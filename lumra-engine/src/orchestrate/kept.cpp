#include "lumra/engine/orchestrate/kept.hpp"

#include <algorithm>
#include <iterator>

#include "lumra/base/text.hpp"
#include "lumra/engine/orchestrate/finishing.hpp"

namespace lumra::engine::orchestrate {

namespace {

bool two_languages(const core::Line& line) { return line.language != line.target_language; }

auto position(std::deque<KeptLine>& lines, std::uint64_t id) {
  return std::ranges::find_if(lines, [&](const KeptLine& k) { return k.line.id == id; });
}

std::optional<KeptLine> first(const std::deque<KeptLine>& lines, std::uint64_t id) {
  auto it = std::ranges::find_if(lines, [&](const KeptLine& k) { return k.line.id == id; });
  if (it == lines.end()) return std::nullopt;
  return *it;
}

}  // namespace

void Kept::push(Queue& queue, KeptLine line) {
  std::lock_guard lock(queue.mutex);
  queue.lines.push_back(std::move(line));
  while (queue.lines.size() > kMost) queue.lines.pop_front();
}

void Kept::keep(KeptLine line) {
  if (base::text::trim(line.line.source).empty()) return;
  bool translated = two_languages(line.line);
  push(translated ? translated_ : apart_, std::move(line));
}

void Kept::keep_apart(KeptLine line) {
  if (base::text::trim(line.line.source).empty()) return;
  push(apart_, std::move(line));
}

std::optional<KeptLine> Kept::find(std::uint64_t id) const {
  std::lock_guard lock(translated_.mutex);
  return first(translated_.lines, id);
}

std::optional<KeptLine> Kept::find_any(std::uint64_t id) const {
  if (auto found = find(id)) return found;
  std::lock_guard lock(apart_.mutex);
  return first(apart_.lines, id);
}

std::string Kept::context(std::uint64_t id) const {
  std::lock_guard lock(translated_.mutex);
  std::deque<const std::string*> before;
  for (const auto& k : translated_.lines) {
    if (k.line.id >= id) continue;
    before.push_back(&k.line.source);
    if (before.size() > 2) before.pop_front();
  }
  std::string out;
  for (const auto* source : before) {
    if (!out.empty()) out += ' ';
    out += *source;
  }
  return out;
}

bool Kept::replace(core::Line line) {
  bool viewing = viewing_ && viewing_->load(std::memory_order_relaxed) != 0;
  line.jargon.clear();
  if (!viewing && jargon_) line.jargon = finishing::jargon_hits(*jargon_, line.source, line.target);

  // Both locks are held through the send, so concurrent replacements go out in the order
  // they were stored.
  std::scoped_lock lock(translated_.mutex, apart_.mutex);
  auto over_retranslation = [&](const KeptLine& k) {
    return line.via == "refined" && k.line.via == "retranslated";
  };
  auto& translated = translated_.lines;
  auto& apart = apart_.lines;
  if (auto it = position(translated, line.id); it != translated.end()) {
    if (over_retranslation(*it)) return true;
    if (two_languages(line)) {
      it->line = line;
    } else {
      std::string context = it->context;
      std::erase_if(translated, [&](const KeptLine& k) { return k.line.id == line.id; });
      apart.push_back({line, std::move(context)});
    }
  } else if (auto at = position(apart, line.id); at != apart.end()) {
    if (over_retranslation(*at)) return true;
    if (two_languages(line) && !two_languages(at->line)) {
      KeptLine moved{line, std::move(at->context)};
      apart.erase(at);
      translated.push_back(std::move(moved));
    } else {
      at->line = line;
    }
  }
  return events_.send(core::event::Line{std::move(line)}).has_value();
}

std::size_t Kept::size() const {
  std::scoped_lock lock(translated_.mutex, apart_.mutex);
  return translated_.lines.size() + apart_.lines.size();
}

}  // namespace lumra::engine::orchestrate
