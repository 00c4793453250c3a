#pragma once

// The files the commands read, write and delete for the pages, and the checks on what a
// page gives them: a page may carry names from phones and other peers, so a path it
// sends is taken only when the user picked it in a file dialog or it lies in the
// program's own folders.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/subsystems.hpp"

namespace lumra::commands::files {

// At most this much of a glossary file is read or written.
inline constexpr std::uint64_t kMostGlossaryBytes = 5'242'880;

// A file the user picked in a file dialog of this run (or that name with an extension
// added), or one inside the program's configuration or data folder (links and ".."
// resolved first).
bool chosen_or_own(const Path& p);
// The refusal for any other path.
inline constexpr std::string_view kNotChosen = "io:this file was not chosen in a file dialog";

// The extension, lower-cased ASCII, without its dot.
std::string extension_of(const Path& p);

// Base64 with the standard alphabet and padding.
std::string encode_base64(std::string_view bytes);
[[nodiscard]] Result<std::string> decode_base64(std::string_view text);

// "kind", "large" or "io:" and the system's text; the bytes as Base64.
[[nodiscard]] Result<std::string> glossary_read(const Path& p);
// "io:" and the decoder's text first, then "kind", "large", "io:" and the system's text.
[[nodiscard]] Result<> glossary_write(const Path& p, std::string_view base64);

// A text file written whole (a temporary sibling renamed over it).
[[nodiscard]] Done<> write_text(const Path& p, std::string_view text);

// The share file's name for a meeting's name: unsafe characters replaced, ".md" added.
std::string share_name(std::string_view name);
// Empties the private share folder and writes the text there under that name.
[[nodiscard]] Done<Path> share_prepare(std::string_view name, std::string_view text);

// The notes started before this time (milliseconds since 1970) are older than `days`;
// the product and the difference stop at their ends.
std::uint64_t older_than_cutoff(std::uint64_t now_ms, std::uint32_t days);

// A folder that the local-data reset may delete models from: an absolute folder that is
// not the root, the home folder or above it, nor a folder of the system.
bool deletable_models_folder(const Path& p);

// The sealed own-voice file of a data folder.
Path own_voice_file(const Path& data_dir);

}  // namespace lumra::commands::files
