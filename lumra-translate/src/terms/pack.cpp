#include <fmt/format.h>

#include <map>
#include <string>
#include <unordered_set>

#include "lumra/base/text.hpp"
#include "lumra/translate/terms/match.hpp"
#include "lumra/translate/terms/pack.hpp"
#include "terms/lines.hpp"
#include "terms/word_lists.hpp"

namespace lumra::translate::terms {

namespace text = base::text;

std::vector<std::string_view> trimmed_lines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto nl = s.find('\n', pos);
    std::string_view line = nl == std::string_view::npos ? s.substr(pos) : s.substr(pos, nl - pos);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(text::trim(line));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

std::vector<std::string_view> split_trimmed(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (true) {
    const auto at = s.find(sep, pos);
    if (at == std::string_view::npos) {
      out.push_back(text::trim(s.substr(pos)));
      return out;
    }
    out.push_back(text::trim(s.substr(pos, at - pos)));
    pos = at + 1;
  }
}

std::string_view header_value(PackKind kind) {
  switch (kind) {
    case PackKind::Terms:
      return "terms";
    case PackKind::Idioms:
      return "idioms";
    case PackKind::Names:
      return "names";
  }
  return "terms";
}

std::string_view debug_text(PackKind kind) {
  switch (kind) {
    case PackKind::Terms:
      return "Terms";
    case PackKind::Idioms:
      return "Idioms";
    case PackKind::Names:
      return "Names";
  }
  return "Terms";
}

Entry Entry::term(std::string source, std::string target) {
  Entry e;
  e.source = std::move(source);
  e.target = std::move(target);
  return e;
}

std::string PackError::display() const {
  if (line != 0) return fmt::format("glossary pack, line {}: {}", line, message);
  return fmt::format("glossary pack: {}", message);
}

bool is_everyday_word(std::string_view lower_word) { return everyday_words().contains(lower_word); }

std::expected<Entry, PackError> entry_line(std::string_view line, PackKind kind) {
  // Counting bars first keeps a hostile line from building a huge field list.
  std::size_t bars = 0;
  for (char c : line) bars += c == '|';
  if (bars > 3) return std::unexpected(PackError{0, "more than four fields"});
  const auto fields = split_trimmed(line, '|');
  if (fields[0].empty()) return std::unexpected(PackError{0, "no source term"});

  Entry e;
  e.source = std::string(fields[0]);
  if (fields.size() > 1) e.target = std::string(fields[1]);
  if (fields.size() > 2) {
    for (std::string_view item : split_trimmed(fields[2], ',')) {
      if (item.empty()) continue;
      if (item.front() == '~') {
        std::string_view heard = text::trim(item.substr(1));
        if (!heard.empty()) e.misheard.emplace_back(heard);
      } else {
        e.variants.emplace_back(item);
      }
    }
  }
  const std::string_view note = fields.size() > 3 ? fields[3] : std::string_view();
  if (kind != PackKind::Names) {
    e.note = std::string(note);
    return e;
  }
  NameFlags flags;
  const auto close = note.find(']');
  if (!note.empty() && note.front() == '[' && close != std::string_view::npos) {
    for (std::string_view item : split_trimmed(note.substr(1, close - 1), ',')) {
      if (item.empty()) continue;
      if (item == "first") {
        flags.first = true;
      } else if (item == "last") {
        flags.last = true;
      } else if (item == "common") {
        flags.common = true;
      } else if (item == "ko-word") {
        flags.ko_word = true;
      } else {
        return std::unexpected(PackError{0, fmt::format("unknown name flag `{}`", item)});
      }
    }
    e.note = std::string(text::trim(note.substr(close + 1)));
  } else {
    e.note = std::string(note);
  }
  e.name = flags;
  return e;
}

std::expected<Pack, PackError> Pack::parse(std::string_view source) {
  std::map<std::string, std::string, std::less<>> header;
  std::vector<std::pair<std::size_t, std::string_view>> entry_lines;
  const auto lines = trimmed_lines(source);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty()) continue;
    if (line.front() == '#') {
      if (entry_lines.empty()) {
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
          header[text::lower(text::trim(line.substr(1, colon - 1)))] =
              std::string(text::trim(line.substr(colon + 1)));
        }
      }
      continue;
    }
    entry_lines.emplace_back(i + 1, line);
  }

  auto value = [&](std::string_view key) -> std::string_view {
    const auto it = header.find(key);
    return it == header.end() ? std::string_view() : std::string_view(it->second);
  };
  auto missing = [](std::string_view key) {
    return std::unexpected(PackError{0, fmt::format("the header has no `{}`", key)});
  };

  Pack pack;
  const std::string_view kind = value("kind");
  if (kind.empty()) return missing("kind");
  const std::string kind_lower = text::lower(kind);
  if (kind_lower == "terms") {
    pack.kind = PackKind::Terms;
  } else if (kind_lower == "idioms") {
    pack.kind = PackKind::Idioms;
  } else if (kind_lower == "names") {
    pack.kind = PackKind::Names;
  } else {
    return std::unexpected(
        PackError{0, fmt::format("unknown kind `{}` (terms, idioms or names)", kind)});
  }
  pack.id = std::string(value("id"));
  if (pack.id.empty()) return missing("id");
  pack.title = std::string(value("title"));
  if (pack.title.empty()) return missing("title");
  for (const auto& [key, val] : header) {
    if (!key.starts_with("title.")) continue;
    const std::string_view code = text::trim(std::string_view(key).substr(6));
    if (code.empty() || val.empty()) continue;
    pack.titles.emplace(std::string(code), val);  // the first key in byte order wins
  }
  pack.version = std::string(value("version"));
  if (pack.version.empty()) return missing("version");
  const std::string_view speech = value("speech");
  pack.speech = speech.empty() ? std::string("en") : text::lower(speech);

  pack.entries.reserve(entry_lines.size());
  for (const auto& [number, line] : entry_lines) {
    auto e = entry_line(line, pack.kind);
    if (!e) return std::unexpected(PackError{number, std::move(e.error().message)});
    pack.entries.push_back(std::move(*e));
  }
  return pack;
}

namespace {

// Items of a list line, cut at "," and ";" outside parentheses.
std::vector<std::string_view> list_items(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    const char c = i < line.size() ? line[i] : ',';
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0) --depth;
    } else if ((c == ',' || c == ';') && (depth == 0 || i == line.size())) {
      std::string_view item = text::trim(line.substr(start, i - start));
      if (!item.empty()) out.push_back(item);
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

std::vector<Entry> user_entries(std::string_view source) {
  std::vector<Entry> out;
  for (std::string_view line : trimmed_lines(source)) {
    if (line.empty()) continue;
    if (line.find('|') != std::string_view::npos) {
      if (auto e = entry_line(line, PackKind::Terms)) out.push_back(std::move(*e));
      continue;
    }
    for (std::string_view item : list_items(line)) {
      const auto open = item.find('(');
      if (open == std::string_view::npos) {
        out.push_back(Entry::term(std::string(item), ""));
        continue;
      }
      const std::string_view name = text::trim(item.substr(0, open));
      if (name.empty()) continue;
      std::string_view rendering = item.substr(open + 1);
      while (!rendering.empty() && rendering.back() == ')') rendering.remove_suffix(1);
      rendering = text::trim(rendering);
      Entry e = Entry::term(std::string(name), std::string(rendering));
      if (!rendering.empty() && is_name_word(name)) {
        NameFlags flags;
        flags.by_sound = true;
        e.name = flags;
      }
      out.push_back(std::move(e));
    }
  }
  return out;
}

std::vector<Entry> attendee_entries(std::span<const std::string> names) {
  constexpr std::size_t kMaxEntries = 300;
  constexpr std::size_t kMaxBySound = 50;
  std::vector<Entry> out;
  std::unordered_set<std::string> given;
  std::size_t by_sound = 0;
  for (const std::string& raw : names) {
    const auto pieces = text::split_whitespace(raw);
    std::string collapsed;
    std::vector<std::string_view> name_words;
    for (std::string_view piece : pieces) {
      if (!collapsed.empty()) collapsed += ' ';
      collapsed += piece;
      if (is_name_word(piece)) name_words.push_back(piece);
    }
    if (name_words.empty() || out.size() >= kMaxEntries) continue;
    if (pieces.size() > 1 && given.insert(text::lower(collapsed)).second) {
      Entry e = Entry::term(collapsed, "");
      for (std::string_view w : name_words) {
        if (is_everyday_word(text::lower(w))) e.everyday = true;
      }
      out.push_back(std::move(e));
    }
    for (std::string_view w : name_words) {
      if (out.size() >= kMaxEntries) break;
      std::string lower = text::lower(w);
      if (given.contains(lower)) continue;
      NameFlags flags;
      flags.common = is_everyday_word(lower);
      flags.by_sound = by_sound < kMaxBySound && !flags.common;
      if (flags.by_sound) ++by_sound;
      given.insert(std::move(lower));
      Entry e = Entry::term(std::string(w), "");
      e.name = flags;
      out.push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace lumra::translate::terms
