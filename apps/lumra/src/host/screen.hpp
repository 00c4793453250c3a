#pragma once

// Screen text during a run: the words on the screen become recognition hints and the
// translator's screen glossary, and the text itself can be translated as the slide.

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/neighbours.hpp"
#include "lumra/translate/terms/pack.hpp"

namespace lumra::host {

using ScreenTerms = std::vector<translate::terms::Entry>;
// The candidate terms of the last screens, newest first.
using ScreenHistory = std::deque<ScreenTerms>;

inline constexpr std::size_t kScreens = 3;
inline constexpr std::size_t kScreenHints = 300;

// The locale the text recognizer reads for a heard language when slides are on.
std::string recognition_language(std::string_view heard);
// Newest screen first, each term once (compared lower-cased), at most 300.
ScreenTerms screen_hints(const ScreenHistory& history);
// The reader, or none after one "screen-unavailable" notice.
std::unique_ptr<ScreenReader> start_screen(const Neighbours& n, Controls controls, bool terms,
                                           bool slides, std::string_view heard);

}  // namespace lumra::host
