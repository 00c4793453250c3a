#pragma once

// A shared library opened when a feature first needs it instead of at the program's
// start: every library linked in costs the start the resolving of all its symbols, and
// the media and screen-text libraries, with the codecs and image formats they bring,
// cost it about 50 ms. A table of its functions takes the types of the headers' own
// declarations, so a mismatch does not compile:
//
//   #define AV_FUNCTIONS(X) X(av_malloc) X(av_read_frame)
//   LUMRA_LIBRARY_TABLE(Av, AV_FUNCTIONS)
//   auto lib = base::Library::open("libavformat.so.59");
//   std::expected<Av, base::Error> av = Av::from({&*lib});
//   av->av_read_frame(...);

#include <expected>
#include <initializer_list>
#include <optional>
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

  // `name` from the first of `libraries` that has it; the first one's error when none does.
  template <class Pointer>
  static std::expected<void, Error> take_from(std::initializer_list<const Library*> libraries,
                                              Pointer& slot, const char* name) {
    std::optional<Error> first;
    for (const Library* lib : libraries) {
      auto taken = lib->take(slot, name);
      if (taken) return {};
      if (!first) first = std::move(taken).error();
    }
    return std::unexpected(first.value_or(Error(std::string("no library for ") + name)));
  }

  const std::string& soname() const { return soname_; }

 private:
  Library(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  std::expected<void*, Error> symbol(const char* name) const;

  void* handle_;
  std::string soname_;
};

}  // namespace lumra::base

// `Type`: one pointer for each function `LIST` names (LIST(X) is X(f) X(g) ...), and
// `Type::from(libraries)` to fill them all or say which is missing.
#define LUMRA_LIBRARY_MEMBER_(name) decltype(&::name) name = nullptr;
#define LUMRA_LIBRARY_TAKE_(name)                                                         \
  if (auto taken = ::lumra::base::Library::take_from(libraries, out.name, #name); !taken) \
    return ::std::unexpected(::std::move(taken).error());
#define LUMRA_LIBRARY_TABLE(Type, LIST)                                     \
  struct Type {                                                             \
    LIST(LUMRA_LIBRARY_MEMBER_)                                             \
    static ::std::expected<Type, ::lumra::base::Error> from(                \
        ::std::initializer_list<const ::lumra::base::Library*> libraries) { \
      Type out;                                                             \
      LIST(LUMRA_LIBRARY_TAKE_)                                             \
      return out;                                                           \
    }                                                                       \
  };
