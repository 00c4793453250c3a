#pragma once

// libcurl, opened when the first request is made: it and the TLS, LDAP, SSH and
// Kerberos libraries it brings cost every start about 10 ms of symbol resolving before
// the first window, for a program that may make no request at all.

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <expected>

#include "lumra/base/error.hpp"
#include "lumra/base/library.hpp"

namespace lumra::platform::net {

// clang-format off
#define LUMRA_CURL_FUNCTIONS(X) \
  X(curl_global_init)           \
  X(curl_easy_init)             \
  X(curl_easy_cleanup)          \
  X(curl_easy_reset)            \
  X(curl_easy_setopt)           \
  X(curl_easy_getinfo)          \
  X(curl_easy_perform)          \
  X(curl_easy_strerror)         \
  X(curl_easy_pause)            \
  X(curl_multi_init)            \
  X(curl_multi_cleanup)         \
  X(curl_multi_add_handle)      \
  X(curl_multi_remove_handle)   \
  X(curl_multi_perform)         \
  X(curl_multi_poll)            \
  X(curl_multi_info_read)       \
  X(curl_slist_append)          \
  X(curl_slist_free_all)        \
  X(curl_url)                   \
  X(curl_url_set)               \
  X(curl_url_get)               \
  X(curl_url_cleanup)           \
  X(curl_free)
// clang-format on
LUMRA_LIBRARY_TABLE(Curl, LUMRA_CURL_FUNCTIONS)

// The table, its global set-up done once; the same answer for the process's life.
std::expected<const Curl*, base::Error> curl();

}  // namespace lumra::platform::net
