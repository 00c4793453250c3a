#pragma once

// The cloud clients' HTTPS client and the rule for where a credential may go.

#include <string_view>

#include "lumra/platform/net/http.hpp"

namespace lumra::cloud::http {

using platform::net::http::Agent;
using platform::net::http::Answer;
using platform::net::http::is_loopback_host;
using platform::net::http::Limits;
using platform::net::http::parse_url;
using platform::net::http::Url;

// A credential may travel only over TLS, or in the clear to this machine itself.
bool may_carry_credential(std::string_view url);

}  // namespace lumra::cloud::http
