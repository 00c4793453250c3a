#include "lumra/cloud/http.hpp"

#include <string>

namespace lumra::cloud::http {

bool may_carry_credential(std::string_view url) {
  auto u = parse_url(std::string(url));
  if (!u) return false;
  if (u->scheme == "https" || u->scheme == "wss") return true;
  if (u->scheme == "http" || u->scheme == "ws") return is_loopback_host(u->host);
  return false;
}

}  // namespace lumra::cloud::http
