#pragma once

// A saved meeting on disk: one JSON document per meeting, "lumra-notes-<start ms>.json",
// in the saved-notes folder, rewritten whole (atomically) as the meeting goes on.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "lumra/base/json.hpp"
#include "meeting/marks.hpp"

namespace lumra::meeting {

using Path = std::filesystem::path;

inline constexpr std::string_view kIdPrefix = "lumra-notes-";
inline constexpr std::size_t kMostLines = 20'000;
inline constexpr std::size_t kMostHeard = 8;
// A kept line's words and their translation are each cut to this many characters (far
// beyond any spoken line), its speaker and language codes to kMostCodeChars.
inline constexpr std::size_t kMostLineChars = 1'000;
inline constexpr std::size_t kMostCodeChars = 32;
// The most one kept line takes in the file: each character written as an escape of up
// to six bytes, with room for its keys, id and indentation.
inline constexpr std::size_t kLongestLineBytes =
    6 * (2 * kMostLineChars + 3 * kMostCodeChars) + 256;
// Above the largest file the writer makes: every line, a mark's copy of a line for each
// mark, and as much again for the notes and their translation. Larger files are not read.
inline constexpr std::size_t kLargestNotesFile = 2 * (kMostLines + kMostMarks) * kLongestLineBytes;
// The extension of the temporary sibling a write makes.
inline constexpr std::string_view kTempSuffix = "json.tmp";

// "lumra-notes-" and 1 to 20 ASCII digits.
bool valid_id(std::string_view id);
// The id of a folder entry that is a saved meeting's file, else none.
std::optional<std::string> id_of_file(std::string_view file_name);
Path file_of(const Path& dir, std::string_view id);

// A JSON integer that is not negative.
std::optional<std::uint64_t> whole_number(const Json& v);

// Milliseconds since 1970: 0 before it, the largest value past what 64 bits hold.
std::uint64_t now_ms();
// {"app": "Lumra <version>", "server": flag}
Json made(bool server);
// "disk-full" for a full device, else the system's text.
std::string write_error(std::error_code code);

// Every text in the value, depth first, objects in key order.
void collect_text(const Json& value, std::vector<std::string>& out);
// The notes in the translation's language, when any of their texts has a translation.
std::optional<Json> translation_of(const Json& notes, const Json& record);
// The engine's "notes-translated" event as the record kept for `translation_of`.
Json translation_record(const Json& event);

Json empty_notes();

// The running meeting's notes record.
struct Meeting {
  std::optional<std::uint64_t> pending_line;
  std::optional<std::uint64_t> begun_at;
  std::vector<std::string> heard;
  std::optional<Path> path;
  std::uint64_t started = 0;
  bool keep_transcript = false;
  bool bilingual = false;
  std::optional<std::string> last_error;
  std::optional<std::string> mine;
  std::optional<Json> notes;
  std::optional<Json> notes_translation;
  Lines lines;
  Marks marks;
  bool server = false;
  bool mask = false;

  // The whole document as the file holds it, "updated" at `updated`, masked when asked.
  Json document(std::uint64_t updated) const;
  // Writes the document when a file is being written; the outcome goes to `last_error`.
  std::optional<std::string> write();
};

// Serialises and writes a document atomically (fsynced, renamed, folder fsynced).
std::optional<std::string> write_document(const Path& path, const Json& document);
// The bytes of a document as they are written.
std::string document_text(const Json& document);

// The parsed document, or "not a saved meeting: <id>" and the reader's texts.
[[nodiscard]] std::expected<Json, std::string> read(const Path& dir, std::string_view id);
[[nodiscard]] std::expected<void, std::string> remove(const Path& dir, std::string_view id);

}  // namespace lumra::meeting
