#pragma once

// Character classes the transcript tools share.

namespace lumra::asr {

inline bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Scripts written without spaces between words. Hangul syllables are spaced.
inline bool is_unspaced(char32_t c) {
  return (c >= 0x0E00 && c <= 0x0EFF) || (c >= 0x1000 && c <= 0x109F) ||
         (c >= 0x1780 && c <= 0x17FF) || (c >= 0x2E80 && c <= 0x30FF) ||
         (c >= 0x3100 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// Signs that keep the space before them ("costs $5").
inline bool is_sign(char32_t c) {
  return c == U'$' || c == U'_' || c == U'\u00A3' || c == U'\u00A5' || c == U'\u20A9' ||
         c == U'\u20AC' || c == U'\u20B9';
}

inline bool is_full_width_end(char32_t c) {
  return c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F';
}

}  // namespace lumra::asr
