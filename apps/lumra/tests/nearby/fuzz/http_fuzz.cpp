// libFuzzer entry: the local servers' request reader. The first byte picks the limits (the
// nearby server's or the phone server's) and how many bytes each read hands over; the
// rest is what the peer sent.

#include <cstdlib>
#include <cstring>

#include "nearby/lan/http.hpp"

namespace http = lumra::nearby::lan::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool phones = (data[0] & 1) != 0;
  const std::size_t piece = 1 + (data[0] >> 1) * 67;
  const http::Limits limits =
      phones ? http::Limits{.head = 4096, .body = 32'000, .nothing_after = true}
             : http::Limits{.head = 4096, .body = 1024, .plain_fields = true};
  std::string_view sent(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t at = 0;
  auto got = http::read_request(
      [&](char* into, std::size_t most) {
        const std::size_t n = std::min({most, piece, sent.size() - at});
        std::memcpy(into, sent.data() + at, n);
        at += n;
        return n;
      },
      limits);
  if (!got) return 0;
  // What a server is handed stays within its limits and agrees with itself.
  if (got->body.size() > limits.body) std::abort();
  if (got->method.empty() || got->target.empty()) std::abort();
  if (got->method.size() + got->target.size() > limits.head) std::abort();
  auto host = got->headers.find("host");
  if ((host == got->headers.end() ? std::string() : host->second) != got->host) std::abort();
  (void)http::query_value(got->target, "v");
  const std::string framed = http::frame("200 OK", "text/plain", got->body, {"no-store", "", "x"});
  if (!framed.ends_with(got->body)) std::abort();
  return 0;
}
