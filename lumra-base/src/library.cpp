#include "lumra/base/library.hpp"

#include <dlfcn.h>

#include <mutex>

namespace lumra::base {
namespace {

// dlerror's text is per thread but is also cleared by any later dl call of that thread.
std::mutex g_dl;  // guards the dlopen/dlsym/dlerror sequences

std::string last_error() {
  const char* text = ::dlerror();
  return text ? text : "unknown error";
}

}  // namespace

std::expected<Library, Error> Library::open(const std::string& soname) {
  std::lock_guard lock(g_dl);
  void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(Error(soname + " cannot be loaded: " + last_error()));
  return Library(handle, soname);
}

std::expected<void*, Error> Library::symbol(const char* name) const {
  std::lock_guard lock(g_dl);
  ::dlerror();
  void* found = ::dlsym(handle_, name);
  if (!found) return std::unexpected(Error(soname_ + " has no " + name + ": " + last_error()));
  return found;
}

}  // namespace lumra::base
