#pragma once

// Where glossary packs come from: the 31 packs built into the program and the user's own
// pack files in the glossary folder, listed for the settings page and chosen for a
// session. A user file whose pack id is a built-in pack's id takes that pack's place.
// Nothing is cached: every listing reads the folder and parses every pack again.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/json.hpp"
#include "lumra/translate/terms/pack.hpp"

namespace lumra::context::glossary {

using translate::terms::Pack;

// A user's pack file larger than this is not read.
inline constexpr std::size_t kLargestFile = 5'242'880;

struct BuiltIn {
  std::string_view file;  // "business.txt"
  std::string_view text;
};
// The built-in packs in listing order.
std::vector<BuiltIn> built_in();
// Whether the id is a built-in pack's (a table file name without ".txt").
bool is_built_in(std::string_view id);

// "glossaries" beside a settings file named by LUMRA_CONFIG ("." when it has no folder),
// else inside the data folder; none when neither can be named.
std::optional<std::filesystem::path> dir_for(const std::optional<std::filesystem::path>& named,
                                             const std::filesystem::path& data_dir);
// The same from this process's environment.
std::optional<std::filesystem::path> dir();

struct Listed {
  std::string file;                       // the file's name, not its path
  std::expected<Pack, std::string> pack;  // or the read or parse failure's text
  bool bundled = false;
};

// The ".txt" files of the folder (any letter case), in byte order of their names; none
// when the folder cannot be listed.
std::vector<Listed> read_all(const std::filesystem::path& folder);
// The built-in packs that no readable user file replaces, then the user's files.
std::vector<Listed> all(const std::optional<std::filesystem::path>& folder);
// Every built-in pack that parses, in table order.
std::vector<Pack> bundled();
// A terms pack with a built-in id other than business, ko-slang, idioms and sports.
bool field_pack(const Pack& pack);
// The packs with these ids that parsed, in listing order; none for no ids (the caller's
// configuration then keeps the packs it had).
std::optional<std::vector<Pack>> packs_for(std::span<const std::string> ids,
                                           const std::optional<std::filesystem::path>& folder);

// One line of the `glossary_packs` answer; `session` says whether the running session
// turned the pack on by what was heard.
base::Json view(const Listed& line, bool session);
// The whole answer, asking `session` once for every pack that parsed.
base::Json listing(const std::optional<std::filesystem::path>& folder,
                   const std::function<bool(std::string_view id)>& session);

}  // namespace lumra::context::glossary
