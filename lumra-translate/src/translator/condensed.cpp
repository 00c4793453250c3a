#include "lumra/translate/translator/condensed.hpp"

#include "lumra/base/text.hpp"
#include "lumra/translate/checks/hedge.hpp"
#include "texts.hpp"

namespace lumra::translate::translator {
namespace {

namespace text = base::text;

bool ends_with_note(std::string_view content) {
  const std::string_view note = condensed_note();
  return content.size() > note.size() - 1 && content.ends_with(note);
}

}  // namespace

std::string_view condensed_rule() { return texts::text("condensed_rule"); }

std::string_view condensed_note() { return texts::text("condensed_note"); }

bool is_condensed(Messages messages) {
  for (const auto& m : messages) {
    if (m.role == ChatRole::User && ends_with_note(m.content)) return true;
  }
  return false;
}

std::vector<Message> full_request(Messages messages) {
  const std::string block = "\n\n" + std::string(condensed_rule());
  std::vector<Message> out;
  out.reserve(messages.size());
  for (const auto& m : messages) {
    Message copy = m;
    if (m.role == ChatRole::System) {
      if (auto at = copy.content.find(block); at != std::string::npos) {
        copy.content.erase(at, block.size());
      }
    } else if (m.role == ChatRole::User && ends_with_note(m.content)) {
      const std::string_view rest =
          std::string_view(m.content).substr(0, m.content.size() - condensed_note().size());
      copy.content = std::string(text::trim_end(rest));
    }
    out.push_back(std::move(copy));
  }
  return out;
}

std::vector<Lost> lost(const PairPack& pack, std::string_view source, std::string_view answer,
                       std::span<const std::vector<std::string>> names) {
  std::vector<Lost> out;
  const std::string lower_answer = text::lower(answer);
  for (const auto& group : names) {
    if (group.empty()) continue;
    bool found = false;
    for (const auto& form : group) {
      if (lower_answer.find(text::lower(form)) != std::string::npos) {
        found = true;
        break;
      }
    }
    if (!found) out.push_back({Lost::Kind::Name, group.front()});
  }
  for (auto& flag : pack.check_numbers(source, answer)) {
    out.push_back({Lost::Kind::Number, std::move(flag.text)});
  }
  if (pack.negation_flipped(source, answer)) out.push_back({Lost::Kind::Negation, {}});
  const checks::Counts kept = checks::hedge::of(pack.languages.target, answer);
  if (checks::hedge::of(pack.languages.source, source).plain > 0 && kept.plain == 0 &&
      kept.soft == 0) {
    out.push_back({Lost::Kind::Hedge, {}});
  }
  return out;
}

}  // namespace lumra::translate::translator
