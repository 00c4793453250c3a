#include "lumra/platform/net/curl.hpp"

namespace lumra::platform::net {

std::expected<const Curl*, base::Error> curl() {
  static const std::expected<Curl, base::Error> table = []() -> std::expected<Curl, base::Error> {
    // The soname's number is the library's ABI, 4 since curl 7.16.
    static_assert(LIBCURL_VERSION_MAJOR >= 7);
    auto lib = base::Library::open("libcurl.so.4");
    if (!lib) return std::unexpected(std::move(lib).error());
    auto made = Curl::from({&*lib});
    if (!made) return made;
    if (CURLcode rc = made->curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
      return std::unexpected(
          base::Error(std::string("curl cannot start: ") + made->curl_easy_strerror(rc)));
    return made;
  }();
  if (!table) return std::unexpected(table.error());
  return &*table;
}

}  // namespace lumra::platform::net
