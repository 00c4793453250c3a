// The phone server as phones use it, on loopback (which its peer filter admits like a
// private address): a TLS handshake with one request per connection, eight phones
// long-polling the events while engine events arrive, and phone audio into the session's
// feed. Baseline, in the same run: `openssl s_server` answering the same bytes to the
// same client, so the figures show what the server adds to OpenSSL's own handshake.
//
// Arguments: [rounds] (default 200).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "phones/loopback.hpp"
#include "phones/phones.hpp"
#include "tls_client.hpp"

using namespace lumra;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace tls = phones::testing_tls;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  std::vector<double> v;
  double at(double q) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
  }
};

void print(const char* what, Figures f) {
  std::printf("%-44s median %7.2f ms   p99 %7.2f ms   (%zu)\n", what, f.at(0.5), f.at(0.99),
              f.v.size());
}

struct OpenSslServer {
  pid_t pid = -1;
  int port = 0;
  std::filesystem::path dir;
  ~OpenSslServer() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// s_server in its file-serving mode: the file holds the whole answer, head included.
bool start_openssl(OpenSslServer& s, const std::string& answer) {
  s.dir =
      std::filesystem::temp_directory_path() / ("lumra-phones-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(s.dir);
  std::string key = (s.dir / "key.pem").string(), cert = (s.dir / "cert.pem").string();
  std::string make =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=b -days 2 "
      "-keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) return false;
  std::ofstream(s.dir / "answer") << answer;
  s.port = 20000 + ::getpid() % 20000;
  s.pid = ::fork();
  if (s.pid == 0) {
    if (::chdir(s.dir.c_str()) != 0) ::_exit(127);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::string port = std::to_string(s.port);
    ::execlp("openssl", "openssl", "s_server", "-quiet", "-HTTP", "-accept", port.c_str(), "-cert",
             cert.c_str(), "-key", key.c_str(), "-no_ticket", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 100; ++i) {
    int fd = tls::connect_from(s.port, "127.0.0.1");
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  phones::Phones service(std::make_shared<phones::Loopback>());
  auto view = service.start(phones::StartSettings{"meeting", false, false, "dark", "en", "ko"},
                            base::Json::object());
  if (!view) {
    std::fprintf(stderr, "phones bench: %s\n", view.error().c_str());
    return 1;
  }
  auto shared = service.shared();
  std::string url = (*view)["address_url"];
  std::string rest = url.substr(8);
  std::string host = rest.substr(0, rest.find('/'));
  int port = std::stoi(host.substr(host.find(':') + 1));
  std::string base = "/" + shared->secret + "/";

  auto hello = phones::hello(*shared);
  OpenSslServer openssl;
  if (!start_openssl(openssl, phones::frame(hello))) {
    std::fprintf(stderr, "phones bench: openssl s_server did not start\n");
    return 1;
  }

  // 1. Handshake and one request, one connection each.
  Figures ours, theirs;
  for (int i = 0; i < rounds; ++i) {
    auto t = Clock::now();
    // From an address of its own each round, so that admission's rate does not answer 429.
    std::string from = "127.1." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
    auto a = tls::exchange(port, tls::request_text("GET", base + "hello", host),
                           {.from = from, .sni = std::nullopt, .to = "127.0.0.1"});
    if (a.status == "200 OK") ours.v.push_back(ms(Clock::now() - t));
    t = Clock::now();
    auto b = tls::exchange(openssl.port, tls::request_text("GET", "/answer", host));
    if (b.status == "200 OK") theirs.v.push_back(ms(Clock::now() - t));
  }
  std::printf("TLS handshake + one request (%d rounds)\n", rounds);
  print("  phone server, hello", ours);
  print("  openssl s_server, the same bytes", theirs);

  // 2. Eight phones long-polling; the time from an engine event to each phone's answer.
  std::vector<std::string> tokens;
  for (int i = 0; i < 8; ++i) {
    auto j = tls::exchange(
        port, tls::request_text("POST", base + "join?lang=ko", host, ""),
        {.from = "127.0.0." + std::to_string(i + 2), .sni = std::nullopt, .to = "127.0.0.1"});
    auto json = base::Json::parse(j.body, nullptr, false);
    if (!json.contains("token")) {
      std::fprintf(stderr, "phones bench: join failed: %s\n", j.raw.c_str());
      return 1;
    }
    tokens.push_back(json["token"]);
  }
  Figures delivery;
  std::mutex mutex;
  int events = std::max(10, rounds / 10);
  for (int e = 0; e < events; ++e) {
    std::uint64_t after = 0;
    {
      std::lock_guard lock(shared->events_mutex);
      after = shared->events.seq();
    }
    Clock::time_point sent{};
    std::vector<std::thread> polls;
    std::atomic<int> waiting{0};
    for (int i = 0; i < 8; ++i) {
      polls.emplace_back([&, i] {
        waiting++;
        auto a = tls::exchange(
            port,
            tls::request_text("GET",
                              base + "events?d=" + tokens[static_cast<std::size_t>(i)] +
                                  "&after=" + std::to_string(after),
                              host),
            {.from = "127.0.0." + std::to_string(i + 2), .sni = std::nullopt, .to = "127.0.0.1"});
        auto got = Clock::now();
        std::lock_guard lock(mutex);
        if (a.status == "200 OK" && a.body.find("\"line\"") != std::string::npos) {
          delivery.v.push_back(ms(got - sent));
        }
      });
    }
    std::this_thread::sleep_for(300ms);  // every poll is waiting on the server
    base::Json line{{"kind", "line"},
                    {"id", e + 1},
                    {"source", "Hello"},
                    {"target", "안녕"},
                    {"lang", {{"source", "en"}, {"target", "ko"}}}};
    {
      std::lock_guard lock(mutex);
      sent = Clock::now();
    }
    service.feed_event(line, false, shared->feed->queue().get());
    for (auto& t : polls) t.join();
  }
  std::printf("Engine event to the answer of 8 long-polling phones (%d events)\n", events);
  print("  phone server, events long poll", delivery);
  std::printf(
      "  (baseline: the handshake + request above; the poll's own handshake came before the "
      "event)\n");

  // 3. Phone audio into the session's feed: a quarter second per upload, timed from the
  // upload's start to its samples in the feed, which the bench drains as a session would.
  Figures audio;
  std::string pcm(8000, '\0');
  for (std::size_t i = 0; i < pcm.size(); i += 2) pcm[i + 1] = 0x08;
  auto queue = shared->feed->queue();
  auto in_feed = [&] {
    std::lock_guard lock(queue->mutex);
    std::size_t n = queue->samples.size();
    queue->samples.clear();
    queue->runs.clear();
    return n;
  };
  in_feed();
  for (int i = 0; i < std::max(8, rounds / 10); ++i) {
    auto t = Clock::now();
    tls::exchange(
        port, tls::request_text("POST", base + "audio?d=" + tokens[0] + "&end=0&free=0", host, pcm),
        {.from = "127.0.0.2", .sni = std::nullopt, .to = "127.0.0.1"});
    std::size_t got = 0;
    while (got == 0 && Clock::now() - t < 2s) {
      got = in_feed();
      if (got == 0) std::this_thread::sleep_for(1ms);
    }
    if (got > 0 && i > 1) audio.v.push_back(ms(Clock::now() - t));
  }
  std::printf("Phone audio, upload to samples in the session's feed\n");
  print("  0.25 s pieces, hold to talk", audio);
  service.stop();
  return 0;
}
