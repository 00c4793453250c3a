#pragma once

// The Japanese converter's rules that need no analyser.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumra::speech::g2p::japanese {

// The hiragana reading of a run of digits, "," and "." (a leading minus sign read as
// well): "1,000" gives せん, "1.5" いちてんご; more than 16 digits are read one by one.
std::string number_kana(std::string_view digits);

// The readings of a number and of the counter word after it ("3" and 分 give さん and
// ぷん), or nothing when `next` is no counter word.
std::optional<std::pair<std::string, std::string>> counter(std::string_view digits,
                                                           std::string_view next);

// Katakana as hiragana (ヷ ヸ ヹ ヺ and ー stay).
std::string hiragana(std::string_view text);

// A kana reading in IPA, mora by mora: しんぶん gives ɕimbɯɴ.
std::string ipa(std::string_view reading);

bool all_kana(std::string_view text);

}  // namespace lumra::speech::g2p::japanese
