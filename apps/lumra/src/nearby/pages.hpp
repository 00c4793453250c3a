#pragma once

// The files the nearby server serves, built into the program: the viewer and listener
// page templates, their scripts and style sheets, the desktop's shared design tokens,
// and the fills the templates take.

#include <string>
#include <string_view>

#include "nearby/board.hpp"
#include "nearby/labels.hpp"

namespace lumra::nearby::pages {

// The page-theme script then the viewer script.
const std::string& viewer_js();
// The page-words script then the confirmation controls.
const std::string& confirmation_viewer_js();
// The page-words script, the page-theme script, then the listener script.
const std::string& listener_js();
// The shared fonts and body, then the page's own style sheet.
const std::string& viewer_css();
const std::string& listener_css();
std::string_view tokens_css();
std::string_view listener_template();

// Every occurrence of `from` replaced.
void replace_all(std::string& text, std::string_view from, std::string_view to);

// "{font}", "{spacing}", "{contrast}" and "{theme}", in this order, by the look's words.
std::string with_look(std::string text, const CaptionLook& look);
// "{made}", "{on_server}", "{made_local}" and "{made_server}", the texts escaped.
std::string fill_made(std::string text, std::string_view local, std::string_view server,
                      bool on_server);

// The viewer page with everything but the look filled in.
std::string viewer_page(std::string_view secret, const Labels& labels, bool on_server);

// One object per interface pack: "lang", "autonym", "page_language", "confirmation".
std::string confirmation_packs();

}  // namespace lumra::nearby::pages
