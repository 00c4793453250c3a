#pragma once

// The page files carried in the program: every file of the page folder under its path
// from the folder's root ("/index.html", "/shared/kit.js"), Brotli-compressed, and the
// SHA-256 of every script in the hash-source form ("'sha256-…'"). The build makes the
// table; which folder it packs is the build's choice (the real pages, or test fixtures).

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumra::app::pages {

struct Entry {
  std::string_view path;        // "/index.html"
  std::string_view compressed;  // Brotli
  std::size_t size = 0;         // of the file itself
};

// Ascending by path. Defined by the packed page library the program links.
std::span<const Entry> table();
std::span<const std::string_view> script_hashes();

// The file at `path` ("index.html" or "/index.html", a query or fragment ignored),
// decompressed; nothing for a path the table does not hold or a damaged entry.
std::optional<std::string> read(std::string_view path);

}  // namespace lumra::app::pages
