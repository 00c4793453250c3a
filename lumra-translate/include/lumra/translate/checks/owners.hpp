#pragma once

// Task owners: does a line name a person as the one who acts, and does it commit its
// speaker? English and Korean rules; other languages match names only. Pure functions.

#include <string>
#include <string_view>

namespace lumra::translate::checks::owners {

using NamesRule = bool (*)(std::string_view text, std::string_view name);
using CommitsRule = bool (*)(std::string_view text);

bool english_names(std::string_view text, std::string_view name);
bool korean_names(std::string_view text, std::string_view name);
// The name anywhere in the text, case folded.
bool any_names(std::string_view text, std::string_view name);

bool english_commits(std::string_view text);
bool korean_commits(std::string_view text);
// Languages without commitment phrases: never commits.
bool no_commits(std::string_view text);
inline constexpr CommitsRule ANY = &no_commits;

// U+2018 and U+2019 replaced by an apostrophe.
std::string straight(std::string_view text);

}  // namespace lumra::translate::checks::owners
