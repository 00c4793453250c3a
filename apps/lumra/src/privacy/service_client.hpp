#pragma once

// The JSON-over-HTTPS client of the maker's online service: crash reports, daily usage
// summaries, improvement contributions, and a certificate and name for phone sharing.
// Every call blocks until the answer is read or 15 seconds have passed; nothing is
// retried here. A client keeps nothing between calls but its pooled connections.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lumra/base/error.hpp"
#include "lumra/base/json.hpp"
#include "lumra/platform/net/http.hpp"

namespace lumra::privacy {

class [[nodiscard]] ServiceClientError {
 public:
  enum class Kind : std::uint8_t { Unreachable, Rejected, Unexpected };

  static ServiceClientError unreachable(std::string text) {
    return {Kind::Unreachable, std::move(text), {}};
  }
  static ServiceClientError rejected(std::string code, std::string message) {
    return {Kind::Rejected, std::move(code), std::move(message)};
  }
  static ServiceClientError unexpected(std::string detail) {
    return {Kind::Unexpected, std::move(detail), {}};
  }

  Kind kind() const { return kind_; }
  // Unreachable: the transport's text; Rejected: the service's code; Unexpected: the detail.
  const std::string& detail() const { return detail_; }
  // Rejected only: the service's message.
  const std::string& text() const { return text_; }
  std::string message() const;
  bool operator==(const ServiceClientError&) const = default;

 private:
  ServiceClientError(Kind k, std::string d, std::string t)
      : kind_(k), detail_(std::move(d)), text_(std::move(t)) {}
  Kind kind_;
  std::string detail_;
  std::string text_;
};

struct LanCertificate {
  std::string status;
  std::optional<std::string> certificate;
  std::optional<std::uint64_t> retry_after;
  bool operator==(const LanCertificate&) const = default;
};

// How the client reaches the service: tests trust their loopback server's certificate.
struct ServiceOptions {
  std::chrono::milliseconds timeout{15000};
  std::string ca_pem;  // empty: the system's certificates
};

class ServiceClient {
 public:
  ServiceClient(std::string_view base_url, std::string platform, std::string version,
                const ServiceOptions& options = {});

  const std::string& base_url() const { return base_; }

  [[nodiscard]] std::expected<base::Json, ServiceClientError> post_with(
      std::string_view path, const base::Json& body) const;
  // A body whose members keep the caller's order.
  [[nodiscard]] std::expected<base::Json, ServiceClientError> post_with(
      std::string_view path, const base::OrderedJson& body) const;

  [[nodiscard]] std::expected<void, ServiceClientError> crash_report(std::string_view text) const;
  // The service's "counted", true when absent.
  [[nodiscard]] std::expected<bool, ServiceClientError> usage(const base::OrderedJson& summary) const;
  [[nodiscard]] std::expected<std::uint64_t, ServiceClientError> improve(
      const base::OrderedJson& batch) const;
  [[nodiscard]] std::expected<std::uint64_t, ServiceClientError> improve_delete(
      std::string_view contributor) const;
  [[nodiscard]] std::expected<LanCertificate, ServiceClientError> lan_certificate(
      std::optional<std::span<const std::uint8_t>> csr) const;
  [[nodiscard]] std::expected<std::string, ServiceClientError> lan_name(
      std::string_view ipv4) const;

 private:
  [[nodiscard]] std::expected<base::Json, ServiceClientError> post_text(std::string_view path,
                                                                       std::string body) const;
  std::string base_;
  std::string platform_;
  std::string version_;
  platform::net::http::Agent agent_;
};

// Standard base64 alphabet made URL-safe, without padding.
std::string base64_url(std::span<const std::uint8_t> bytes);

// Writes a file only its owner may read (folders made 0700), replacing it whole.
[[nodiscard]] std::expected<void, base::Error> write_private(const std::filesystem::path& path,
                                                             std::string_view bytes);
// Whole seconds since 1970; 0 before it.
std::uint64_t unix_now();

}  // namespace lumra::privacy
