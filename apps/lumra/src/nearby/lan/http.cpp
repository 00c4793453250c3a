#include "nearby/lan/http.hpp"

#include <algorithm>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "lumra/base/text.hpp"

namespace lumra::nearby::lan::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

constexpr std::size_t kReadPiece = 2048;

bool plain_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

Refusal refusal_of(const beast::error_code& ec) {
  if (ec == bhttp::error::header_limit) return Refusal::HeadTooLarge;
  if (ec == bhttp::error::body_limit) return Refusal::BodyTooLarge;
  if (ec == bhttp::error::bad_transfer_encoding) return Refusal::NoLength;
  return Refusal::Malformed;
}

// What the parser leaves to the layer: the version, the fields' names, the body's framing.
std::expected<Request, Refusal> checked_head(const bhttp::request<bhttp::string_body>& message,
                                             const Limits& limits) {
  if (message.version() != 10 && message.version() != 11) {
    return std::unexpected(Refusal::Malformed);
  }
  Request r;
  for (const auto& field : message) {
    std::string name = base::text::ascii_lower(field.name_string());
    if (limits.plain_fields && (!plain_name(name) || r.headers.contains(name))) {
      return std::unexpected(Refusal::Malformed);
    }
    r.headers.emplace(std::move(name), std::string(field.value()));
  }
  if (r.headers.contains("transfer-encoding")) return std::unexpected(Refusal::NoLength);
  r.method = message.method_string();
  r.target = message.target();
  if (auto host = r.headers.find("host"); host != r.headers.end()) r.host = host->second;
  return r;
}

}  // namespace

std::expected<Request, Refusal> read_request(const ReadSome& read, const Limits& limits) {
  // The head is read whole before the parser sees it, so that where a read ends cannot
  // move the head's limit nor make a head that never ends look malformed.
  std::string bytes;
  char piece[kReadPiece];
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    const std::size_t got = read(piece, sizeof piece);
    if (got == 0) return std::unexpected(Refusal::Closed);
    const std::size_t from = bytes.size() < 3 ? 0 : bytes.size() - 3;
    bytes.append(piece, got);
    if (const std::size_t at = bytes.find("\r\n\r\n", from); at != std::string::npos) {
      head_end = at + 4;
    }
    if (head_end == std::string::npos ? bytes.size() >= limits.head : head_end > limits.head) {
      return std::unexpected(Refusal::HeadTooLarge);
    }
  }
  const std::string_view head = std::string_view(bytes).substr(0, head_end);
  if (!base::text::is_valid_utf8(head)) return std::unexpected(Refusal::Malformed);
  if (limits.plain_fields && (head.find("\r\n ") != std::string_view::npos ||
                              head.find("\r\n\t") != std::string_view::npos)) {
    return std::unexpected(Refusal::Malformed);  // a folded field
  }

  bhttp::request_parser<bhttp::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.head));
  parser.body_limit(limits.body);
  parser.eager(false);  // the head is looked at before the body
  beast::error_code ec;
  std::size_t used = parser.put(boost::asio::buffer(head.data(), head.size()), ec);
  if (!ec && !parser.is_header_done()) return std::unexpected(Refusal::Malformed);
  if (ec) return std::unexpected(refusal_of(ec));
  auto request = checked_head(parser.get(), limits);
  if (!request) return std::unexpected(request.error());
  bool wants_more = used == bytes.size();
  while (!parser.is_done()) {
    if (wants_more) {
      const std::size_t got = read(piece, sizeof piece);
      if (got == 0) return std::unexpected(Refusal::Closed);
      bytes.append(piece, got);
    }
    const std::size_t n =
        parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    used += n;
    if (ec == bhttp::error::need_more) ec = {};
    if (ec) return std::unexpected(refusal_of(ec));
    wants_more = n == 0 || used == bytes.size();
  }
  if (limits.nothing_after && used < bytes.size()) return std::unexpected(Refusal::Malformed);
  request->body = std::move(parser.get().body());
  return request;
}

std::string query_value(std::string_view query, std::string_view key) {
  while (true) {
    const std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
      if (piece.substr(0, eq) == key) return std::string(piece.substr(eq + 1));
    }
    if (amp == std::string_view::npos) return {};
    query.remove_prefix(amp + 1);
  }
}

std::string frame(std::string_view status, std::string_view type, std::string_view body,
                  const Head& head) {
  std::string out;
  out.reserve(600 + body.size());
  out.append("HTTP/1.1 ").append(status);
  out.append("\r\nContent-Type: ").append(type);
  out.append("\r\nContent-Length: ").append(std::to_string(body.size()));
  out.append("\r\nCache-Control: ").append(head.cache);
  out.append(
      "\r\nReferrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\n"
      "X-Frame-Options: DENY\r\n");
  if (!head.permissions.empty())
    out.append("Permissions-Policy: ").append(head.permissions).append("\r\n");
  out.append("Content-Security-Policy: ").append(head.policy);
  out.append("\r\nConnection: close\r\n\r\n");
  out.append(body);
  return out;
}

}  // namespace lumra::nearby::lan::http
