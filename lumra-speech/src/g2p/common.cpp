#include "g2p/common.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/text.hpp"
#include "lumra_g2p_embedded.hpp"

namespace lumra::speech::g2p {

namespace text = base::text;

namespace {

// The catalogue's largest converter file is a few megabytes.
constexpr std::size_t kLargestFile = std::size_t{256} << 20;

}  // namespace

std::vector<Row> rows(std::string_view file, std::string_view table) {
  std::vector<Row> out;
  std::string_view data = embedded_file(file);
  while (!data.empty()) {
    const std::size_t nl = data.find('\n');
    std::string_view line = data.substr(0, nl);
    data = nl == std::string_view::npos ? std::string_view() : data.substr(nl + 1);
    const std::size_t t1 = line.find('\t');
    if (line.empty() || line.front() == '#' || line.substr(0, t1) != table) continue;
    std::string_view rest = line.substr(t1 + 1);
    const std::size_t t2 = rest.find('\t');
    out.push_back({std::string(rest.substr(0, t2)), t2 == std::string_view::npos
                                                        ? std::string()
                                                        : std::string(rest.substr(t2 + 1))});
  }
  return out;
}

std::expected<std::string, Error> read_text(const std::filesystem::path& path) {
  auto bytes = base::read_regular_file(path, kLargestFile);
  if (!bytes) return std::unexpected(Error(bytes.error().message()));
  if (!*bytes)
    return std::unexpected(
        Error(text::make_valid_utf8(path.string()) + ": " + std::strerror(ENOENT)));
  return std::move(**bytes);
}

char32_t first_char(std::string_view s) {
  std::size_t pos = 0;
  return s.empty() ? 0 : text::next_char(s, pos);
}

char32_t last_char(std::string_view s) {
  std::size_t pos = s.size();
  return s.empty() ? 0 : text::prev_char(s, pos);
}

std::vector<std::string_view> lines(std::string_view file) {
  std::vector<std::string_view> out;
  while (!file.empty()) {
    const std::size_t nl = file.find('\n');
    std::string_view line = file.substr(0, nl);
    file = nl == std::string_view::npos ? std::string_view() : file.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
  }
  return out;
}

bool starts_number(std::string_view word) {
  auto number_char = [](char c) { return (c >= '0' && c <= '9') || c == '$'; };
  if (word.empty()) return false;
  if (word[0] == '-') return word.size() > 1 && number_char(word[1]);
  return number_char(word[0]);
}

NumberWord number_word(std::string_view word) {
  NumberWord out;
  std::string_view rest = word;
  out.amount = rest.starts_with('$');
  if (out.amount) rest.remove_prefix(1);
  out.percent = word != "$" && strip_suffix(rest, "%");
  const std::size_t end = std::min(rest.find_first_not_of("0123456789.,"), rest.size());
  out.numeric = rest.substr(0, end);
  out.suffix = rest.substr(end);
  while (out.numeric.ends_with('.') || out.numeric.ends_with(',')) out.numeric.remove_suffix(1);
  return out;
}

std::string digit_words(std::string_view digits, std::span<const std::string> words) {
  std::string out;
  for (char d : digits) {
    if (!out.empty()) out += ' ';
    out += words[static_cast<std::size_t>(d - '0')];
  }
  return out;
}

char32_t narrow(char32_t c) {
  if ((c >= U'Ａ' && c <= U'Ｚ') || (c >= U'ａ' && c <= U'ｚ') || (c >= U'０' && c <= U'９') ||
      c == U'％' || c == U'．')
    return c - 0xFEE0;
  return c == U'\u3000' ? U' ' : c;
}

std::string split_digits(std::string_view word) {
  std::string out;
  out.reserve(word.size() + 4);
  std::size_t pos = 0;
  bool first = true;
  bool was_digit = false;
  while (pos < word.size()) {
    const std::size_t start = pos;
    const bool digit = is_ascii_digit(text::next_char(word, pos));
    if (!first && digit != was_digit) out += ' ';
    out.append(word.substr(start, pos - start));
    first = false;
    was_digit = digit;
  }
  return out;
}

std::optional<std::uint64_t> parse_u64(std::string_view digits) {
  std::uint64_t v = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, v);
  if (digits.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

bool strip_suffix(std::string_view& s, std::string_view suffix) {
  if (!s.ends_with(suffix)) return false;
  s.remove_suffix(suffix.size());
  return true;
}

}  // namespace lumra::speech::g2p
