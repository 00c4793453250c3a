#pragma once

// A shared library opened when a feature first needs it instead of at the program's
// start: every library linked in costs the start the resolving of all its symbols, and
// the media and screen-text libraries, with the codecs and image formats they bring,
// cost it about 50 ms. The slots take the types of the headers' own declarations:
//
//   auto lib = base::Library::open("libavformat.so.59");
//   decltype(&::av_read_frame) read = nullptr;
//   LUMRA_TRY(taken, lib->take(read, "av_read_frame"));

#include <expected>
#include <string>

#include "lumra/base/error.hpp"

namespace lumra::base {

class Library {
 public:
  // `soname` as the dynamic loader finds it. An opened library stays for the process's
  // life: the functions taken from it are kept in tables that never go.
  static std::expected<Library, Error> open(const std::string& soname);

  // `name`, from the library or from those it depends on, into `slot`.
  template <class Pointer>
  std::expected<void, Error> take(Pointer& slot, const char* name) const {
    auto found = symbol(name);
    if (!found) return std::unexpected(std::move(found).error());
    slot = reinterpret_cast<Pointer>(*found);
    return {};
  }

  const std::string& soname() const { return soname_; }

 private:
  Library(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  std::expected<void*, Error> symbol(const char* name) const;

  void* handle_;
  std::string soname_;
};

}  // namespace lumra::base
