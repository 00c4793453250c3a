#pragma once

// Utterances that carry no content: backchannels (yeah, 네, はい) and hesitation
// sounds (um, 음). Pure functions over fixed word lists.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumra::translate::checks {

namespace backchannel {

using List = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// True when the utterance is nothing but backchannel words of the language ("en-GB"
// selects English).
bool only(std::string_view utterance, std::string_view language);
// Every run of one repeated character reduced to one (case kept).
std::string once(std::string_view text);
// Languages written without spaces: the letters of the utterance are one entry, or one
// entry said two or three times.
bool whole(std::string_view utterance, const List& list);
// Languages written with spaces: one to four words, each listed (or a listed pair).
bool words(std::string_view utterance, const List& list, const Pairs& pairs);

}  // namespace backchannel

namespace hesitation {

// True when the utterance is nothing but hesitation sounds; only "en" and "ko".
bool only(std::string_view utterance, std::string_view language);
// Lowercased, every run of one repeated character reduced to one.
std::string once(std::string_view text);

}  // namespace hesitation

}  // namespace lumra::translate::checks
