#include "lumra/engine/orchestrate/side_work.hpp"

#include <algorithm>
#include <utility>

#include "lumra/base/text.hpp"

namespace lumra::engine::orchestrate::side {

namespace {

bool in_script(const tr::PairPack& pack, std::string_view text) {
  return !pack.target_script || pack.target_script(text);
}

template <class Map>
void keep_only(Map& map, const std::vector<std::string>& texts) {
  std::erase_if(map, [&](const auto& entry) {
    return std::ranges::find(texts, entry.first) == texts.end();
  });
}

}  // namespace

const std::string* Work::first_open(const std::vector<std::string>& texts) const {
  for (const auto& t : texts) {
    if (!handled(t)) return &t;
  }
  return nullptr;
}

const std::string* Work::translation(std::string_view text) const {
  auto it = done.find(text);
  if (it == done.end() || !it->second) return nullptr;
  return &*it->second;
}

void Work::keep_failures_of(const std::vector<std::string>& texts) { keep_only(failures, texts); }
void Work::keep_done_of(const std::vector<std::string>& texts) { keep_only(done, texts); }

std::optional<std::string> accepted(const tr::PairPack& pack, std::string_view text,
                                    std::string_view answer) {
  std::string a(base::text::trim(answer));
  if (a.empty() || !in_script(pack, a)) return std::nullopt;
  if (!pack.check_numbers(text, a).empty()) return std::nullopt;
  if (pack.negation_flipped(text, a)) return std::nullopt;
  return a;
}

Step Work::translate(tr::Chat& local, std::vector<tr::Message> messages,
                     const tr::PairPack& pack, const std::string& text, std::uint32_t max_tokens,
                     const tr::Until& until) {
  auto answer = local.chat_on_device_until(messages, max_tokens, until);
  if (answer && *answer && !in_script(pack, **answer) && !messages.empty()) {
    messages.front().content = pack.strict_system(messages.front().content);
    answer = local.chat_on_device_until(messages, max_tokens, until);
  }
  bool stopped = !answer && answer.error().kind() == tr::Error::Kind::Stopped;
  if ((answer && !*answer) || stopped) return Step::Interrupted;
  if (!answer) {
    if (++failures[text] >= 2) {
      failures.erase(text);
      done.emplace(text, std::nullopt);
    }
    return Step::Failed;
  }
  failures.erase(text);
  done.insert_or_assign(text, accepted(pack, text, **answer));
  return Step::Handled;
}

}  // namespace lumra::engine::orchestrate::side
