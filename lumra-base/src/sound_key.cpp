#include "lumra/base/sound_key.hpp"

#include "lumra/base/text.hpp"

namespace lumra::base {

namespace {

char soundex_digit(char32_t c) {
  switch (c) {
    case U'b':
    case U'f':
    case U'p':
    case U'v':
      return '1';
    case U'c':
    case U'g':
    case U'j':
    case U'k':
    case U'q':
    case U's':
    case U'x':
    case U'z':
      return '2';
    case U'd':
    case U't':
      return '3';
    case U'l':
      return '4';
    case U'm':
    case U'n':
      return '5';
    case U'r':
      return '6';
    default:
      return 0;
  }
}

}  // namespace

std::string sound_key(std::string_view word) {
  std::string key;
  char in_force = 0;
  std::size_t pos = 0;
  while (pos < word.size() && key.size() < 4) {
    for (char32_t c : text::lower_char(text::next_char(word, pos))) {
      if (key.size() == 4) break;
      if (c == U'h' || c == U'w') continue;
      const char digit = soundex_digit(c);
      if (digit != 0 && digit != in_force) key.push_back(digit);
      in_force = digit;
    }
  }
  return key;
}

}  // namespace lumra::base
