#include "privacy/network.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "lumra/base/spawn.hpp"
#include "lumra/base/text.hpp"
#include "privacy/error.hpp"
#include "privacy/service.hpp"
#include "privacy/usage.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace lumra::privacy::network {
namespace {

using base::Json;

std::optional<std::uint32_t> decimal(std::string_view s, std::uint64_t most) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > most) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

std::optional<Process> read_stat(const fs::path& dir) {
  std::ifstream in(dir / "stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  auto open = line.find('(');
  auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  Process p;
  auto pid = decimal(std::string_view(line).substr(0, open == 0 ? 0 : open - 1), UINT32_MAX);
  if (!pid) return std::nullopt;
  p.pid = *pid;
  p.name = line.substr(open + 1, close - open - 1);
  // Fields after the name: state, ppid, ... starttime is the 20th of them.
  std::vector<std::string_view> fields;
  std::string_view rest = std::string_view(line).substr(close + 1);
  for (auto piece : base::text::split_whitespace(rest)) fields.push_back(piece);
  if (fields.size() < 20) return std::nullopt;
  p.parent = decimal(fields[1], UINT32_MAX).value_or(0);
  std::uint64_t start = 0;
  for (char c : fields[19])
    if (c >= '0' && c <= '9') start = start * 10 + static_cast<std::uint64_t>(c - '0');
  p.started = start;
  return p;
}

std::string clean_name(std::string name) {
  name = base::text::make_valid_utf8(name);
  while (name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

// lsof's standard output, or the system's text when it cannot be started.
[[nodiscard]] std::expected<std::string, Error> run_capture(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return std::unexpected(Error(std::generic_category().message(errno)));
  auto started = base::spawn_in_own_group(argv, fds[1]);
  ::close(fds[1]);
  if (!started) {
    ::close(fds[0]);
    return std::unexpected(
        Error(fmt::format("{}: {}", argv[0], std::generic_category().message(started.error()))));
  }
  const pid_t pid = *started;
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buf[8192];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(-pid, SIGKILL);  // a hung lsof must not hang the page's check
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return out;
}

bool in_v4(const Address& a, std::uint32_t net, int bits) {
  if (!a.v4) return false;
  std::uint32_t v = (std::uint32_t{a.bytes[12]} << 24) | (std::uint32_t{a.bytes[13]} << 16) |
                    (std::uint32_t{a.bytes[14]} << 8) | a.bytes[15];
  std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (v & mask) == (net & mask);
}

}  // namespace

std::string Address::text() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (v4) {
    ::inet_ntop(AF_INET, bytes.data() + 12, buf, sizeof buf);
    return fmt::format("{}:{}", buf, port);
  }
  ::inet_ntop(AF_INET6, bytes.data(), buf, sizeof buf);
  return fmt::format("[{}]:{}", buf, port);
}

std::string_view reach_name(Reach r) {
  switch (r) {
    case Reach::Device:
      return "device";
    case Reach::LocalNetwork:
      return "local-network";
    case Reach::Internet:
      return "internet";
  }
  return "device";
}

Json Row::to_json() const {
  return Json{{"process", process},
              {"local", local},
              {"remote", remote},
              {"listening", listening},
              {"reach", reach_name(reach)}};
}

std::optional<std::vector<Process>> snapshot(const fs::path& proc) {
  std::error_code ec;
  fs::directory_iterator it(proc, ec);
  if (ec) return std::nullopt;
  std::vector<Process> out;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto p = read_stat(entry.path())) out.push_back(std::move(*p));
  }
  return out;
}

std::vector<std::pair<std::uint32_t, std::string>> ours(
    std::uint32_t own, const std::optional<std::vector<Process>>& processes) {
  if (!processes) return {{own, "lumra"}};
  std::set<std::uint32_t> set{own};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& p : *processes)
      if (!set.contains(p.pid) && set.contains(p.parent)) grew = set.insert(p.pid).second || grew;
  }
  std::vector<std::pair<std::uint32_t, std::string>> out;
  for (std::uint32_t pid : set) {
    auto it = std::find_if(processes->begin(), processes->end(),
                           [&](const Process& p) { return p.pid == pid; });
    out.emplace_back(pid, it == processes->end() ? std::string() : clean_name(it->name));
  }
  return out;
}

std::vector<std::pair<std::uint32_t, std::string>> ours() {
  return ours(static_cast<std::uint32_t>(::getpid()), snapshot());
}

std::optional<Address> parse_lsof(std::string_view text) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  auto port = decimal(text.substr(colon + 1), 65535);
  if (!port) return std::nullopt;
  Address a;
  a.port = static_cast<std::uint16_t>(*port);
  std::string h = host == "*" ? std::string("0.0.0.0") : std::string(host);
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) {
    a.v4 = true;
    a.bytes[10] = a.bytes[11] = 0xff;
    std::memcpy(a.bytes.data() + 12, &v4, 4);
    return a;
  }
  if (::inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    a.v4 = false;
    std::memcpy(a.bytes.data(), &v6, 16);
    return a;
  }
  return std::nullopt;
}

std::vector<Socket> lsof_sockets(std::string_view output) {
  std::string text = base::text::make_valid_utf8(output);
  std::vector<Socket> out;
  std::uint32_t pid = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line =
        std::string_view(text).substr(start, nl == std::string::npos ? nl : nl - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    const char field = line[0];
    std::string_view value = line.substr(1);
    if (field == 'p') {
      pid = decimal(value, UINT32_MAX).value_or(0);
    } else if (field == 'n') {
      Socket s;
      s.pid = pid;
      auto arrow = value.find("->");
      if (arrow != std::string_view::npos) {
        auto remote = parse_lsof(value.substr(arrow + 2));
        if (!remote) continue;
        s.remote = *remote;
        value = value.substr(0, arrow);
      }
      auto local = parse_lsof(value);
      if (!local) continue;
      s.local = *local;
      out.push_back(s);
    }
  }
  return out;
}

bool is_loopback(const Address& a) {
  if (a.v4) return in_v4(a, 0x7F000000, 8);
  static constexpr std::array<std::uint8_t, 16> kOne = {0, 0, 0, 0, 0, 0, 0, 0,
                                                        0, 0, 0, 0, 0, 0, 0, 1};
  if (a.bytes == kOne) return true;
  Address mapped = a;
  mapped.v4 = std::all_of(a.bytes.begin(), a.bytes.begin() + 10, [](auto b) { return b == 0; }) &&
              a.bytes[10] == 0xff && a.bytes[11] == 0xff;
  return mapped.v4 && in_v4(mapped, 0x7F000000, 8);
}

bool is_private(const Address& a) {
  Address v4 = a;
  if (!a.v4) {
    v4.v4 = std::all_of(a.bytes.begin(), a.bytes.begin() + 10, [](auto b) { return b == 0; }) &&
            a.bytes[10] == 0xff && a.bytes[11] == 0xff;
    if (!v4.v4) {
      return (a.bytes[0] & 0xFE) == 0xFC || (a.bytes[0] == 0xFE && (a.bytes[1] & 0xC0) == 0x80);
    }
  }
  return in_v4(v4, 0x0A000000, 8) || in_v4(v4, 0x64400000, 10) || in_v4(v4, 0xA9FE0000, 16) ||
         in_v4(v4, 0xAC100000, 12) || in_v4(v4, 0xC0A80000, 16);
}

std::vector<Row> rows(const std::vector<Socket>& sockets,
                      const std::vector<std::pair<std::uint32_t, std::string>>& own) {
  std::vector<Row> out;
  for (const auto& s : sockets) {
    auto it = std::find_if(own.begin(), own.end(), [&](const auto& p) { return p.first == s.pid; });
    if (it == own.end()) continue;
    Row r;
    r.process = it->second;
    r.local = s.local.text();
    if (s.remote) {
      r.remote = s.remote->text();
      r.reach = is_loopback(*s.remote)  ? Reach::Device
                : is_private(*s.remote) ? Reach::LocalNetwork
                                        : Reach::Internet;
    } else {
      r.listening = true;
      r.reach = is_loopback(s.local) ? Reach::Device : Reach::LocalNetwork;
    }
    out.push_back(std::move(r));
  }
  std::stable_sort(out.begin(), out.end(), [](const Row& a, const Row& b) {
    if (a.reach != b.reach) return a.reach > b.reach;
    if (a.listening != b.listening) return !a.listening;
    if (a.remote != b.remote) return a.remote < b.remote;
    return a.local < b.local;
  });
  std::vector<Row> unique;
  for (auto& r : out) {
    if (!unique.empty() && unique.back().process == r.process && unique.back().local == r.local &&
        unique.back().remote == r.remote)
      continue;
    unique.push_back(std::move(r));
  }
  return unique;
}

fs::path lsof_program() {
  for (const char* p : {"/usr/sbin/lsof", "/usr/bin/lsof", "/sbin/lsof", "/bin/lsof"})
    if (::access(p, X_OK) == 0) return p;
  return "/usr/sbin/lsof";
}

std::expected<std::vector<Row>, Error> check(
    const fs::path& lsof, const std::vector<std::pair<std::uint32_t, std::string>>& own) {
  std::string pids;
  for (const auto& [pid, name] : own) {
    if (!pids.empty()) pids += ',';
    pids += std::to_string(pid);
  }
  LUMRA_TRY(out, run_capture({lsof.string(), "-nP", "-a", "-iTCP", "-F", "pn", "-p", pids}));
  return rows(lsof_sockets(*out), own);
}

std::expected<std::vector<Row>, Error> check(const fs::path& lsof) { return check(lsof, ours()); }

Leaving leaving(const settings::Settings& s, const Policy& policy) {
  const bool cloud = !policy.no_cloud();
  Leaving l;
  // Cloud-first routing and its route table only exist with cloud translation.
  l.cloud_translation =
      s.translation == "cloud" && (s.caption_language != "same" || s.profile == "talk");
  l.cloud_recognition =
      cloud && s.boost_recognition && s.boost_recognition_consent != 0 && s.profile != "viewing";
  // Captions reach a cloud voice exactly when one can be added to reading aloud.
  l.cloud_voice =
      cloud && s.whisper && s.whisper_cloud && service::reachable_server(policy).has_value();
  return l;
}

Json privacy_check(const settings::Settings& s, const Policy& policy, const Features& f,
                   const std::expected<std::vector<Row>, Error>& connections) {
  Json list = Json::array();
  if (connections)
    for (const auto& r : *connections) list.push_back(r.to_json());
  const Leaving away = leaving(s, policy);
  Json features = {
      {"cloud_translation", away.cloud_translation},
      {"boost_recognition", away.cloud_recognition},
      {"cloud_voices", away.cloud_voice},
      {"updates", f.updates},
      {"nearby", f.nearby},
      {"phones_trusted_name", s.phones_trusted_name},
      {"usage_counts", service::server() ? Json(usage::wanted(s)) : Json(nullptr)},
  };
  return Json{{"connections", std::move(list)},
              {"error", connections ? Json(nullptr) : Json(connections.error().message())},
              {"listening", f.listening},
              {"features", std::move(features)},
              {"policy", policy.for_pages()}};
}

}  // namespace lumra::privacy::network
