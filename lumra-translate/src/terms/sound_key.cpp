#include "lumra/translate/terms/sound_key.hpp"

#include "lumra/base/text.hpp"

namespace lumra::translate::terms {

namespace text = base::text;

std::string sound_key(std::string_view word) {
  std::string key;
  int previous = 0;  // 0: none in force
  std::size_t pos = 0;
  while (pos < word.size() && key.size() < 4) {
    for (char32_t c : text::lower_char(text::next_char(word, pos))) {
      int code = 0;
      switch (c) {
        case U'b':
        case U'f':
        case U'p':
        case U'v':
          code = 1;
          break;
        case U'c':
        case U'g':
        case U'j':
        case U'k':
        case U'q':
        case U's':
        case U'x':
        case U'z':
          code = 2;
          break;
        case U'd':
        case U't':
          code = 3;
          break;
        case U'l':
          code = 4;
          break;
        case U'm':
        case U'n':
          code = 5;
          break;
        case U'r':
          code = 6;
          break;
        case U'h':
        case U'w':
          continue;  // the previous code stays in force
        default:
          previous = 0;
          continue;
      }
      if (code != previous && key.size() < 4) key += static_cast<char>('0' + code);
      previous = code;
    }
  }
  return key;
}

}  // namespace lumra::translate::terms
