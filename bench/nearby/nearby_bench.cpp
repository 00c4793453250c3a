// Nearby sharing under a room of viewer screens: the time from an engine event to the
// line on 64 viewers polling as the viewer page polls (a new connection per request, the
// next one 800 ms after an answer, 2 s after a failure), and the CPU the server spent.
// Baseline, in the same run and on the same private network: a bare Boost.Beast server,
// a thread per connection, answering the same captions JSON from the same polls.
// Then 250 viewers, beyond the server's limits (24 connections, 64 addresses): how many
// are served, how the others are refused, and that the server still answers afterwards.
//
// Needs root: the server only runs on a private address, so the run makes network
// namespaces of its own (as the tests do). Arguments: [lines] (default 30).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lumra/testing/netns.hpp"
#include "nearby/nearby.hpp"

using namespace lumra;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr auto kPoll = 800ms;    // the viewer page's wait after an answer
constexpr auto kRetry = 2000ms;  // and after a failure
constexpr auto kSpacing = 600ms;
constexpr int kBaselinePort = 18081;

double cpu_seconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// What one viewer saw and how it was turned away.
struct Viewer {
  std::vector<std::optional<Clock::time_point>> seen;
  int answers = 0;
  int closed = 0;    // closed without an answer (refused admission, no connection slot)
  int too_many = 0;  // 429
  int other = 0;     // any other status, or no connection at all
  double cpu = 0;    // this viewer thread's own CPU seconds
  std::vector<double> round_trips_ms;  // of the answered requests, connect to close
};

struct Target {
  std::string ip;
  int port = 0;
  std::string path;  // "/<secret>/captions"
};

std::string ask(int fd, const std::string& request) {
  std::string out;
  size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return out;
    sent += static_cast<size_t>(n);
  }
  char buf[16384];
  const auto deadline = Clock::now() + 10s;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// One viewer screen: polls until `stop`, marking when each line "line <first + k>" first
// arrives.
void watch(const std::string& ns, const Target& t, const std::string& source, int id, int first,
           int lines, const std::atomic<bool>& stop, Viewer& v) {
  testing::InNamespace in(ns);
  v.seen.assign(static_cast<size_t>(lines), std::nullopt);
  long long rev = -1;
  const std::string host = t.ip + ":" + std::to_string(t.port);
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  ::inet_pton(AF_INET, t.ip.c_str(), &to.sin_addr);
  to.sin_port = htons(static_cast<std::uint16_t>(t.port));
  // Screens in a room were opened at different moments, not in step.
  std::this_thread::sleep_for(kPoll * (id % 64) / 64);
  while (!stop.load()) {
    bool ok = false;
    const auto asked = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      const std::string raw =
          ask(fd, "GET " + t.path + "?v=screen" + std::to_string(id) +
                      "&rev=" + std::to_string(rev) + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
      const auto now = Clock::now();
      const auto body_at = raw.find("\r\n\r\n");
      if (raw.empty()) {
        ++v.closed;
      } else if (raw.starts_with("HTTP/1.1 200") && body_at != std::string::npos) {
        ++v.answers;
        ok = true;
        v.round_trips_ms.push_back(std::chrono::duration<double, std::milli>(now - asked).count());
        auto answer = nlohmann::json::parse(raw.substr(body_at + 4), nullptr, false);
        if (answer.is_object() && answer.contains("lines")) {
          rev = answer.value("rev", -1LL);
          for (const auto& line : answer["lines"]) {
            const std::string text = line.value("text", "");
            if (!text.starts_with("line ")) continue;
            const int k = std::atoi(text.c_str() + 5) - first;
            if (k >= 0 && k < lines && !v.seen[static_cast<size_t>(k)])
              v.seen[static_cast<size_t>(k)] = now;
          }
        }
      } else if (raw.starts_with("HTTP/1.1 429")) {
        ++v.too_many;
      } else {
        ++v.other;
      }
    } else {
      ++v.other;
    }
    if (fd >= 0) ::close(fd);
    const auto wake = Clock::now() + (ok ? kPoll : kRetry);
    while (!stop.load() && Clock::now() < wake) std::this_thread::sleep_for(20ms);
  }
  v.cpu = cpu_seconds(RUSAGE_THREAD);
}

// The bare peer: the captions object of the last six lines, as a board keeps them.
class Baseline {
 public:
  Baseline(const std::string& ns, const std::string& ip) {
    testing::InNamespace in(ns);
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind({asio::ip::make_address_v4(ip), kBaselinePort});
    acceptor_.listen(64);
    acceptor_.non_blocking(true);
    accepting_ = std::thread([this] { accept(); });
  }
  ~Baseline() {
    stop_ = true;
    accepting_.join();
    for (auto& c : connections_) c.thread.join();
  }
  void add(int k) {
    std::lock_guard lk(mu_);
    lines_.push_back({{"id", k}, {"lang", "ko"}, {"text", "line " + std::to_string(k)}});
    if (lines_.size() > 6) lines_.pop_front();
    ++rev_;
  }

 private:
  void accept() {
    while (!stop_) {
      beast::error_code ec;
      asio::ip::tcp::socket s(io_);
      acceptor_.accept(s, ec);
      if (ec) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      s.non_blocking(false);
      auto done = std::make_shared<std::atomic<bool>>(false);
      connections_.push_back({std::thread([this, done, s = std::move(s)]() mutable {
                                serve(std::move(s));
                                *done = true;
                              }),
                              done});
      std::erase_if(connections_, [](Connection& c) {
        if (!*c.done) return false;
        c.thread.join();
        return true;
      });
    }
  }
  void serve(asio::ip::tcp::socket s) {
    beast::error_code ec;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    http::read(s, buffer, req, ec);
    if (ec) return;
    const std::string target(req.target());
    long long page_rev = -1;
    if (auto at = target.find("rev="); at != std::string::npos)
      page_rev = std::atoll(target.c_str() + at + 4);
    nlohmann::json out;
    {
      std::lock_guard lk(mu_);
      out["rev"] = rev_;
      if (page_rev != rev_) {
        out["lines"] = nlohmann::json::array();
        for (const auto& l : lines_) out["lines"].push_back(l);
        out["draft"] = nullptr;
      }
    }
    out["server"] = false;
    out["look"] = {
        {"contrast", "auto"}, {"font", "default"}, {"spacing", "normal"}, {"theme", "system"}};
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, "application/json; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(false);
    res.body() = out.dump();
    res.prepare_payload();
    http::write(s, res, ec);
    s.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  std::atomic<bool> stop_{false};
  std::thread accepting_;
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Connection> connections_;  // the accepting thread's own, joined after it
  std::mutex mu_;
  std::deque<nlohmann::json> lines_;
  long long rev_ = 0;
};

struct Figures {
  std::vector<double> delays_ms;
  std::vector<double> round_trips_ms;
  int missed = 0;
  int answers = 0, closed = 0, too_many = 0, other = 0;
  int served_viewers = 0;
  double server_cpu = 0;
};

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// Runs `viewers` screens against `target` while `feed(first + k)` puts line k up every
// 600 ms.
template <class Feed>
Figures run_room(testing::NetRoom& room, const Target& target, int viewers, int first, int lines,
                 Feed feed) {
  std::atomic<bool> stop{false};
  std::vector<Viewer> seen(static_cast<size_t>(viewers));
  std::vector<Clock::time_point> fed(static_cast<size_t>(lines));
  const double cpu0 = cpu_seconds(RUSAGE_SELF);
  const double main0 = cpu_seconds(RUSAGE_THREAD);
  std::vector<std::thread> screens;
  screens.reserve(static_cast<size_t>(viewers));
  for (int i = 0; i < viewers; ++i) {
    const std::string source = room.client_ips()[static_cast<size_t>(i) % room.client_ips().size()];
    screens.emplace_back([&, i, source] {
      watch(room.client_ns(), target, source, i, first, lines, stop, seen[static_cast<size_t>(i)]);
    });
  }
  std::this_thread::sleep_for(2s);  // every screen has its first answer
  for (int k = 0; k < lines; ++k) {
    fed[static_cast<size_t>(k)] = Clock::now();
    feed(first + k);
    std::this_thread::sleep_for(kSpacing);
  }
  std::this_thread::sleep_for(3s);  // the last line reaches the slowest poll
  stop = true;
  for (auto& t : screens) t.join();

  Figures f;
  double clients = cpu_seconds(RUSAGE_THREAD) - main0;
  for (const Viewer& v : seen) {
    clients += v.cpu;
    f.answers += v.answers;
    f.closed += v.closed;
    f.too_many += v.too_many;
    f.other += v.other;
    if (v.answers > 0) ++f.served_viewers;
    f.round_trips_ms.insert(f.round_trips_ms.end(), v.round_trips_ms.begin(),
                            v.round_trips_ms.end());
    for (int k = 0; k < lines; ++k) {
      const auto& at = v.seen[static_cast<size_t>(k)];
      if (!at) {
        ++f.missed;
        continue;
      }
      f.delays_ms.push_back(
          std::chrono::duration<double, std::milli>(*at - fed[static_cast<size_t>(k)]).count());
    }
  }
  f.server_cpu = cpu_seconds(RUSAGE_SELF) - cpu0 - clients;
  return f;
}

void print(const char* name, const Figures& f, int viewers, int lines) {
  std::printf(
      "%-22s viewers %3d  served %3d  delivery median %6.1f ms  p99 %6.1f ms  missed %5d/%d"
      "  server CPU %.2f s\n",
      name, viewers, f.served_viewers, quantile(f.delays_ms, 0.5), quantile(f.delays_ms, 0.99),
      f.missed, viewers * lines, f.server_cpu);
  std::printf(
      "%-22s request median %5.2f ms  p99 %6.2f ms  answers %d  closed unanswered %d"
      "  429 %d  other %d\n",
      "", quantile(f.round_trips_ms, 0.5), quantile(f.round_trips_ms, 0.99), f.answers, f.closed,
      f.too_many, f.other);
}

nearby::Host host_of() {
  nearby::Host h;
  h.settings = [] { return settings::Settings{}; };
  h.policy = [] { return privacy::Policy{}; };
  h.emit = [](const nearby::Json&) {};
  h.set_audience = [](std::vector<nearby::PairPack>) {};
  h.phone_packs = [] { return std::vector<nearby::PairPack>{}; };
  return h;
}

nearby::Json line(int k) {
  const std::string text = "line " + std::to_string(k);
  return {{"kind", "line"},
          {"id", k + 1},
          {"source", text},
          {"target", text},
          {"lang", {{"source", "en"}, {"target", "ko"}}}};
}

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  if (!testing::NetRoom::available()) {
    std::puts("nearby bench: needs root and the ip tool to make its private network");
    return 1;
  }
  testing::NetRoom room({.client_addresses = 250});

  nearby::Nearby sharing(host_of());
  std::string url;
  {
    testing::InNamespace in(room.server_ns());
    auto started =
        sharing.start(*nearby::Labels::from_json(nearby::Json{{"lang", "en"}}), std::nullopt);
    if (!started) {
      std::printf("nearby bench: sharing did not start: %s\n", started.error().message().c_str());
      return 1;
    }
    url = (*started)["url"];
  }
  // "http://10.77.0.1:<port>/<secret>/"
  const auto colon = url.find(':', 7);
  const auto slash = url.find('/', colon);
  const Target ours{url.substr(7, colon - 7), std::atoi(url.c_str() + colon + 1),
                    url.substr(slash) + "captions"};
  const Target bare{room.server_ip(), kBaselinePort, "/captions"};

  std::printf("nearby bench: %d lines, one every %lld ms; viewers poll %lld ms after an answer\n",
              lines, static_cast<long long>(kSpacing.count()),
              static_cast<long long>(kPoll.count()));
  {
    Baseline baseline(room.server_ns(), room.server_ip());
    const Figures f = run_room(room, bare, 64, 0, lines, [&](int k) { baseline.add(k); });
    print("bare Boost.Beast", f, 64, lines);
  }
  const Figures f64 = run_room(room, ours, 64, 0, lines, [&](int k) { sharing.feed(line(k)); });
  print("nearby server", f64, 64, lines);
  std::this_thread::sleep_for(4s);  // every address's bucket full again
  const Figures f250 =
      run_room(room, ours, 250, lines, lines, [&](int k) { sharing.feed(line(k)); });
  print("nearby server, 250", f250, 250, lines);

  // Afterwards: one screen is served again at once.
  std::this_thread::sleep_for(4s);
  std::atomic<bool> stop{false};
  Viewer after;
  std::thread probe(
      [&] { watch(room.client_ns(), ours, room.client_ips()[0], 0, 0, 1, stop, after); });
  std::this_thread::sleep_for(300ms);
  stop = true;
  probe.join();
  std::printf("after the load: %s\n", after.answers == 1 ? "served" : "NOT served");
  sharing.stop();
  return after.answers == 1 ? 0 : 1;
}
