#include "os/update.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "lumra/base/random.hpp"
#include "lumra/base/text.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/base/version.hpp"
#include "lumra/platform/facts.hpp"
#include "lumra/platform/net/http.hpp"
#include "os/minisign.hpp"

#ifndef LUMRA_UPDATE_PUBKEY
#define LUMRA_UPDATE_PUBKEY ""
#endif
#ifndef LUMRA_UPDATE_FEED
#define LUMRA_UPDATE_FEED ""
#endif

namespace fs = std::filesystem;

namespace lumra::os::update {
namespace {

using base::Json;
using base::OrderedJson;
namespace http = platform::net::http;

constexpr const char* kManaged = "updates are managed by your administrator";
constexpr const char* kNotConfigured = "updates are not configured in this build";

InstallError fail(InstallError::Kind k, std::string text) { return {k, std::move(text)}; }
InstallError unverified(const Error& e) { return fail(InstallError::Kind::Verify, e.message()); }
InstallError undownloaded(std::string text) {
  return fail(InstallError::Kind::Download, std::move(text));
}

struct Version {
  std::vector<std::uint64_t> numbers;
  std::string pre;
};

std::optional<Version> parse_version(std::string_view v) {
  if (v.starts_with('v')) v.remove_prefix(1);
  auto plus = v.find('+');
  if (plus != std::string_view::npos) v = v.substr(0, plus);
  Version out;
  auto dash = v.find('-');
  if (dash != std::string_view::npos) {
    out.pre = std::string(v.substr(dash + 1));
    v = v.substr(0, dash);
    if (out.pre.empty()) return std::nullopt;
  }
  std::size_t start = 0;
  for (;;) {
    auto dot = v.find('.', start);
    auto piece = v.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (piece.empty() || piece.size() > 18 || piece.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    out.numbers.push_back(std::stoull(std::string(piece)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (out.numbers.size() != 3) return std::nullopt;
  return out;
}

// "2024-05-01T10:30:00Z" as "2024-05-01 10:30:00 +00:00".
std::optional<std::string> render_date(std::string_view d) {
  if (d.size() < 20 || d[4] != '-' || d[7] != '-' || (d[10] != 'T' && d[10] != 't' && d[10] != ' ') ||
      d[13] != ':' || d[16] != ':')
    return std::nullopt;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u})
    if (d[i] < '0' || d[i] > '9') return std::nullopt;
  std::string_view rest = d.substr(19);
  if (rest.starts_with('.')) {
    std::size_t i = 1;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
    rest = rest.substr(i);
  }
  std::string offset;
  if (rest == "Z" || rest == "z") {
    offset = "+00:00";
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    offset = std::string(rest);
  } else {
    return std::nullopt;
  }
  return fmt::format("{} {} {}", d.substr(0, 10), d.substr(11, 8), offset);
}

std::optional<std::string> text_member(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Reads the whole body into a file, at most `most` bytes; the client's text on failure.
[[nodiscard]] std::expected<void, InstallError> download(const http::Agent& agent,
                                                         const std::string& url, const fs::path& to,
                                                         std::uint64_t most) {
  LUMRA_TRY(answer, agent.get(url), undownloaded);
  if (answer->status() < 200 || answer->status() > 299)
    return std::unexpected(fail(InstallError::Kind::Download, fmt::format("HTTP {}", answer->status())));
  const auto too_large = [&] {
    return std::unexpected(fail(InstallError::Kind::Download,
                                fmt::format("the package is larger than {} bytes", most)));
  };
  if (answer->announced_size().value_or(0) > most) return too_large();
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(fail(InstallError::Kind::Other, "the temporary file cannot be made"));
  std::vector<char> buf(1 << 16);
  std::uint64_t written = 0;
  for (;;) {
    LUMRA_TRY(n, answer->read(buf), undownloaded);
    if (*n == 0) break;
    written += *n;
    if (written > most) return too_large();
    out.write(buf.data(), static_cast<std::streamsize>(*n));
    if (!out) return std::unexpected(fail(InstallError::Kind::Download, "the package could not be written"));
  }
  out.close();
  if (!out) return std::unexpected(fail(InstallError::Kind::Download, "the package could not be written"));
  return {};
}

}  // namespace

Json bundled() {
  Json endpoints = Json::array();
  if (std::string_view(LUMRA_UPDATE_FEED).size() > 0) endpoints.push_back(LUMRA_UPDATE_FEED);
  return Json{{"endpoints", endpoints}, {"pubkey", LUMRA_UPDATE_PUBKEY}, {"windows", {{"installMode", "passive"}}}};
}

OrderedJson info(const Update& u) {
  OrderedJson j = OrderedJson::object();
  j["current"] = u.current;
  j["version"] = u.version;
  j["notes"] = u.notes ? OrderedJson(*u.notes) : OrderedJson(nullptr);
  j["date"] = u.date ? OrderedJson(*u.date) : OrderedJson(nullptr);
  return j;
}

std::string InstallError::code() const {
  switch (kind) {
    case Kind::Verify:
      return "verify";
    case Kind::Download:
      return "download";
    case Kind::Other:
      return "other";
  }
  return "other";
}

bool configured(const Json& config) {
  if (!config.is_object()) return false;
  std::string key = config.contains("pubkey") && config["pubkey"].is_string() ? config["pubkey"].get<std::string>() : "";
  if (base::text::trim(key).empty()) return false;
  if (auto it = config.find("endpoints"); it != config.end() && it->is_array() && !it->empty()) return true;
  return std::getenv("LUMRA_UPDATE_ENDPOINT") != nullptr;
}

bool checks_at_start(const Context& ctx) {
  const char* check = std::getenv("LUMRA_UPDATE_CHECK");
  return configured(ctx.config) && !(check && std::string_view(check) == "0") && !ctx.policy().no_updates();
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a);
  auto vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  if (va->numbers != vb->numbers) return va->numbers < vb->numbers ? -1 : 1;
  if (va->pre == vb->pre) return 0;
  if (va->pre.empty()) return 1;  // a release is newer than its pre-releases
  if (vb->pre.empty()) return -1;
  return va->pre < vb->pre ? -1 : 1;
}

std::expected<std::optional<Update>, Error> read_feed(std::string_view text,
                                                      std::string_view platform,
                                                      std::string_view current) {
  auto j = base::parse_json(text);
  if (!j || !j->is_object()) return std::unexpected(Error("the update feed is not JSON"));
  auto version = text_member(*j, "version");
  if (!version) return std::unexpected(Error("the update feed names no release"));
  auto newer = compare_versions(*version, current);
  if (!newer)
    return std::unexpected(Error("the update feed's version cannot be read: " + *version));
  if (*newer <= 0) return std::optional<Update>{};
  auto platforms = j->find("platforms");
  if (platforms == j->end() || !platforms->is_object() || !platforms->contains(std::string(platform)) ||
      !(*platforms)[std::string(platform)].is_object())
    return std::unexpected(Error(fmt::format("the update feed has no package for {}", platform)));
  const Json& p = (*platforms)[std::string(platform)];
  auto url = text_member(p, "url");
  if (!url)
    return std::unexpected(Error(fmt::format("the update feed has no package for {}", platform)));
  Update u;
  u.current = std::string(current);
  u.version = *version;
  u.notes = text_member(*j, "notes");
  if (auto d = text_member(*j, "pub_date")) u.date = render_date(*d);
  u.url = *url;
  u.signature = text_member(p, "signature").value_or("");
  return std::optional<Update>{std::move(u)};
}

Updates::Updates(Context ctx) : ctx_(std::move(ctx)) {
  if (ctx_.platform.empty()) ctx_.platform = platform::facts().platform_arch;
  if (ctx_.current_version.empty()) ctx_.current_version = std::string(base::kVersion);
}

Updates::~Updates() {
  if (startup_.joinable()) startup_.join();
}

std::expected<std::vector<std::string>, std::string> Updates::endpoints() const {
  if (ctx_.policy().no_updates()) return std::unexpected(kManaged);
  if (!configured(ctx_.config)) return std::unexpected(kNotConfigured);
  std::vector<std::string> out;
  if (const char* env = std::getenv("LUMRA_UPDATE_ENDPOINT")) {
    if (!base::text::is_valid_utf8(env)) return std::unexpected(kNotConfigured);
    if (!http::parse_url(env))
      return std::unexpected(fmt::format("LUMRA_UPDATE_ENDPOINT: {} is not an absolute URL", env));
    out.emplace_back(env);
    return out;
  }
  for (const auto& e : ctx_.config["endpoints"])
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

std::expected<std::optional<OrderedJson>, std::string> Updates::check() {
  LUMRA_TRY(urls, endpoints());
  http::Limits limits;
  limits.ca_pem = ctx_.ca_pem;
  http::Agent agent(limits);
  std::string last_error = "the update feed has no address";
  for (std::string url : *urls) {
    for (auto at = url.find("{{current_version}}"); at != std::string::npos; at = url.find("{{current_version}}"))
      url.replace(at, 19, ctx_.current_version);
    auto parsed = http::parse_url(url);
    if (!parsed || parsed->scheme != "https") {
      last_error = "the update feed does not use HTTPS";
      continue;
    }
    auto answer = agent.get(url);
    if (!answer) {
      last_error = answer.error();
      continue;
    }
    auto body = answer->read_all(ctx_.largest_feed);
    if (!body) {
      last_error = body.error();
      continue;
    }
    if (answer->status() == 204) {
      body = std::string(R"({"version":"0.0.0"})");
    } else if (answer->status() < 200 || answer->status() > 299) {
      last_error = fmt::format("the update feed answered HTTP {}", answer->status());
      continue;
    }
    LUMRA_TRY(found, read_feed(*body, ctx_.platform, ctx_.current_version), text_of);
    if (auto guard = pending_.lock()) **guard = *found;
    if (ctx_.refresh) ctx_.refresh();
    if (!*found) return std::optional<OrderedJson>{};
    return std::optional<OrderedJson>{info(**found)};
  }
  return std::unexpected(last_error);
}

void Updates::check_at_startup() {
  if (startup_.joinable()) return;
  auto started = base::try_spawn("update-check", "update check", [this](std::stop_token) {
    auto found = check();
    if (found && *found && ctx_.emit) ctx_.emit("update-available", Json::parse((*found)->dump()));
  });
  if (started) startup_ = std::move(*started);
}

std::optional<OrderedJson> Updates::update_status() {
  auto guard = pending_.lock();
  if (!guard || !**guard) return std::nullopt;
  return info(***guard);
}

std::optional<std::string> Updates::pending_version() {
  auto guard = pending_.lock();
  if (!guard || !**guard) return std::nullopt;
  return (**guard)->version;
}

std::expected<void, InstallError> Updates::install(const Update& u) {
  auto key_text = minisign::decode_base64(ctx_.config.value("pubkey", std::string()));
  if (!key_text) return std::unexpected(fail(InstallError::Kind::Verify, "the public key cannot be decoded"));
  LUMRA_TRY(key, minisign::parse_public_key(*key_text), unverified);
  auto sig_text = minisign::decode_base64(u.signature);
  if (!sig_text) return std::unexpected(fail(InstallError::Kind::Verify, "the signature is not base64"));
  LUMRA_TRY(sig, minisign::parse_signature(*sig_text), unverified);
  auto named = minisign::signed_version(*sig);
  if (named && *named != u.version)
    return std::unexpected(fail(InstallError::Kind::Verify,
                                fmt::format("the signature is for version {}, not {}", *named, u.version)));
  if (!named && ctx_.signed_versions_required)
    return std::unexpected(fail(InstallError::Kind::Verify, "the signature names no version"));
  auto url = http::parse_url(u.url);
  if (!url || url->scheme != "https")
    return std::unexpected(fail(InstallError::Kind::Other, "the package's address does not use HTTPS"));
  if (ctx_.target.empty()) return std::unexpected(fail(InstallError::Kind::Other, "nothing to install over"));

  // Downloaded beside the program so the last step is one rename; the program itself is
  // not touched until the signature holds.
  const fs::path temp = ctx_.target.parent_path() /
                        fmt::format(".{}.update-{}", ctx_.target.filename().string(), base::random_hex(8));
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove(p, ec);
    }
  } cleanup{temp};
  http::Limits limits;
  limits.ca_pem = ctx_.ca_pem;
  limits.total = std::chrono::minutes(30);
  http::Agent agent(limits);
  LUMRA_TRY(got, download(agent, u.url, temp, ctx_.largest_package));
  LUMRA_TRY(verified, minisign::verify_file(*key, *sig, temp), unverified);
  if (::chmod(temp.c_str(), 0755) != 0)
    return std::unexpected(fail(InstallError::Kind::Other, std::generic_category().message(errno)));
  std::error_code ec;
  fs::rename(temp, ctx_.target, ec);
  if (ec) return std::unexpected(fail(InstallError::Kind::Other, ec.message()));
  return {};
}

std::expected<void, std::string> Updates::update_install() {
  std::optional<Update> u;
  if (auto guard = pending_.lock()) u = std::exchange(**guard, std::nullopt);
  if (!u) return std::unexpected("other");
  auto done = install(*u);
  if (!done) {
    std::fputs(fmt::format("update {} not installed: {}\n", u->version, done.error().text).c_str(), stderr);
    std::fflush(stderr);
    if (ctx_.refresh) ctx_.refresh();
    return std::unexpected(done.error().code());
  }
  if (ctx_.restart) ctx_.restart();
  return {};
}

}  // namespace lumra::os::update
