#include "privacy/service_client.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/text.hpp"
#include "privacy/error.hpp"

namespace lumra::privacy {
namespace {

using base::Json;

platform::net::http::Limits limits_of(const ServiceOptions& o) {
  platform::net::http::Limits l;
  l.connect = std::nullopt;  // one overall limit: resolving, connecting, sending, reading
  l.total = o.timeout;
  l.ca_pem = o.ca_pem;
  return l;
}

// A count the service answered: a non-negative integer.
std::optional<std::uint64_t> count_of(const Json& answer, const char* key) {
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find(key);
  if (it == answer.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  auto v = it->get<std::int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

}  // namespace

std::string ServiceClientError::message() const {
  switch (kind_) {
    case Kind::Unreachable:
      return "the online service could not be reached: " + detail_;
    case Kind::Rejected:
      return text_;
    case Kind::Unexpected:
      return "the online service gave an unexpected answer: " + detail_;
  }
  return detail_;
}

ServiceClient::ServiceClient(std::string_view base_url, std::string platform, std::string version,
                             const ServiceOptions& options)
    : platform_(std::move(platform)), version_(std::move(version)), agent_(limits_of(options)) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  base_ = std::string(base_url);
}

std::expected<Json, ServiceClientError> ServiceClient::post_with(std::string_view path,
                                                                 const Json& body) const {
  return post_text(path, base::dump_json(body));
}

std::expected<Json, ServiceClientError> ServiceClient::post_with(
    std::string_view path, const base::OrderedJson& body) const {
  return post_text(path, base::dump_json(body));
}

std::expected<Json, ServiceClientError> ServiceClient::post_text(std::string_view path,
                                                                 std::string body) const {
  LUMRA_TRY(answer,
            agent_.post(base_ + std::string(path), {"Content-Type: application/json"}, body),
            ServiceClientError::unreachable);
  const unsigned status = answer->status();
  LUMRA_TRY(bytes, answer->read_all(), ServiceClientError::unreachable);
  auto parsed = base::parse_json(*bytes);
  if (!parsed) {
    return std::unexpected(ServiceClientError::unexpected(
        fmt::format("HTTP {}: {}", status, parsed.error().message())));
  }
  if (status < 200 || status > 299) {
    auto text_of = [&](const char* key) -> std::optional<std::string> {
      if (!parsed->is_object()) return std::nullopt;
      auto it = parsed->find(key);
      if (it == parsed->end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    return std::unexpected(ServiceClientError::rejected(
        text_of("error").value_or(fmt::format("http_{}", status)),
        text_of("message").value_or(fmt::format("HTTP {}", status))));
  }
  return std::move(*parsed);
}

std::expected<void, ServiceClientError> ServiceClient::crash_report(std::string_view text) const {
  Json body = {{"platform", platform_}, {"report", std::string(text)}, {"version", version_}};
  LUMRA_TRY(answer, post_with("/v2/crash-report", body));
  return {};
}

std::expected<bool, ServiceClientError> ServiceClient::usage(const base::OrderedJson& summary) const {
  LUMRA_TRY(answer, post_with("/v1/usage", summary));
  if (answer->is_object()) {
    auto it = answer->find("counted");
    if (it != answer->end() && it->is_boolean()) return it->get<bool>();
  }
  return true;
}

std::expected<std::uint64_t, ServiceClientError> ServiceClient::improve(const base::OrderedJson& batch) const {
  LUMRA_TRY(answer, post_with("/v2/improve", batch));
  auto n = count_of(*answer, "stored");
  if (!n) return std::unexpected(ServiceClientError::unexpected("no count"));
  return *n;
}

std::expected<std::uint64_t, ServiceClientError> ServiceClient::improve_delete(
    std::string_view contributor) const {
  LUMRA_TRY(answer,
            post_with("/v2/improve/delete", Json{{"contributor", std::string(contributor)}}));
  auto n = count_of(*answer, "deleted");
  if (!n) return std::unexpected(ServiceClientError::unexpected("no count"));
  return *n;
}

std::expected<LanCertificate, ServiceClientError> ServiceClient::lan_certificate(
    std::optional<std::span<const std::uint8_t>> csr) const {
  Json body = Json::object();
  if (csr) body["csr"] = base64_url(*csr);
  LUMRA_TRY(answer, post_with("/v2/lan/certificate", body));
  auto bad = [](const char* what) {
    return std::unexpected(ServiceClientError::unexpected(what));
  };
  if (!answer->is_object()) return bad("the answer is not an object");
  LanCertificate c;
  auto status = answer->find("status");
  if (status == answer->end()) return bad("missing field `status`");
  if (!status->is_string()) return bad("`status` is not a string");
  c.status = status->get<std::string>();
  if (auto it = answer->find("certificate"); it != answer->end() && !it->is_null()) {
    if (!it->is_string()) return bad("`certificate` is not a string");
    c.certificate = it->get<std::string>();
  }
  if (auto it = answer->find("retry_after"); it != answer->end() && !it->is_null()) {
    auto n = count_of(*answer, "retry_after");
    if (!n) return bad("`retry_after` is not a non-negative integer");
    c.retry_after = *n;
  }
  return c;
}

std::expected<std::string, ServiceClientError> ServiceClient::lan_name(
    std::string_view ipv4) const {
  LUMRA_TRY(answer, post_with("/v2/lan/name", Json{{"address", std::string(ipv4)}}));
  if (answer->is_object()) {
    auto it = answer->find("name");
    if (it != answer->end() && it->is_string()) return it->get<std::string>();
  }
  return std::unexpected(ServiceClientError::unexpected("no name"));
}

std::string base64_url(std::span<const std::uint8_t> bytes) {
  return base::text::to_base64(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
      base::text::Base64::Url);
}

std::expected<void, base::Error> write_private(const std::filesystem::path& path,
                                               std::string_view bytes) {
  namespace fs = std::filesystem;
  fs::path parent = path.parent_path();
  if (!parent.empty()) {
    // Only the folders made here are narrowed; existing ones are left as they are.
    fs::path built;
    for (const auto& piece : parent) {
      built /= piece;
      std::error_code ec;
      if (fs::exists(built, ec)) continue;
      if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(base::Error(
            fmt::format("{}: {}", built.string(), std::generic_category().message(errno))));
      }
    }
  }
  base::AtomicWriteOptions options;
  options.private_file = true;
  return base::write_file_atomic(path, bytes, options);
}

std::uint64_t unix_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace lumra::privacy
