#pragma once

// The interface texts the native side shows (tray menu, menu bar, snap board, the
// notice for participants): the chosen language's pack with English behind it, read
// from the program's page files on every call, so a new ui_language shows at the next
// menu build.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumra::shell {

// The program's page files by path ("i18n/index.json"); none when one is missing.
using PageFiles = std::function<std::optional<std::string>(std::string_view path)>;

struct Packs {
  std::string code;        // the chosen language
  nlohmann::json chosen;   // its texts; null when the file is missing or not JSON
  nlohmann::json english;  // the English texts, likewise
};

// The codes of "i18n/index.json"; none when it is missing or not an array.
std::vector<std::string> language_codes(const PageFiles& files);

// `ui_language` first (unless empty or "auto"), then the system's languages; a tag that
// is not offered whole is cut before its first "-" or "_". Nothing matching gives "en".
std::string choose_language(const std::vector<std::string>& codes, std::string_view ui_language,
                            const std::vector<std::string>& system_languages);

Packs packs(const PageFiles& files, std::string_view ui_language,
            const std::vector<std::string>& system_languages);
// With the system's languages from the platform's locale query.
Packs packs(const PageFiles& files, std::string_view ui_language);
// What the system's languages alone choose (`ui_language` "auto"). The web view hands the
// pages this one language, since it tells them only one: they then choose from the same
// setting what the native texts choose.
std::string system_language(const PageFiles& files);

// The text of a dotted key from the chosen pack, else from English, else the key
// itself. Plurals are not read here: a key naming one answers the key.
std::string t(const Packs& packs, std::string_view key);

// Replaces every occurrence of `token` ("{version}") with `value`.
std::string fill(std::string text, std::string_view token, std::string_view value);

}  // namespace lumra::shell
