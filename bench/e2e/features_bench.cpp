// The built program's features as a user meets them, each against a baseline measured in
// the same run, on one private display and sound server:
//  - reading aloud: a final line painted in the captions page to its first sample on the
//    output sink (its monitor recorded), against `espeak-ng --stdout | paplay` of the
//    same text on the same sink, timed from its start;
//  - sharing: an engine event (the line as the program traces it) to the answer of eight
//    phones long-polling through TLS and of 64 nearby viewers polling as their page
//    polls, on a private network, the first phone speaking the meeting (phones are its
//    microphones while they share); against as many clients of a loopback server of the
//    test support that answers a phone the moment the bench publishes an event and a
//    viewer at once with what there is;
//  - file captions: media seconds per second of the whole program (its captions page's
//    file card) against the bare listener and recogniser on the same audio;
//  - idle: CPU and memory with phone and nearby sharing on and nobody connected,
//    against the same program with its captions window open and no sharing.
//
//   lumra_features_bench [--short] [--only read|share|files|idle]     (release build)

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lumra/testing/files.hpp"
#include "lumra/testing/llama_server.hpp"
#include "lumra/testing/loopback_server.hpp"
#include "lumra/testing/netns.hpp"
#include "lumra/testing/ports.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/procstat.hpp"
#include "lumra/testing/pulse.hpp"
#include "lumra/testing/speech.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/testing/tiny_gguf.hpp"
#include "lumra/testing/xvfb.hpp"
#include "program_runs.hpp"
#include "tls_client.hpp"

namespace {

namespace fs = std::filesystem;
namespace testing = lumra::testing;
namespace tls = lumra::phones::testing_tls;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using lumra::bench::until;

double wall_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Figures {
  double median = 0, p95 = 0, p99 = 0;
  std::size_t n = 0;
};

Figures figures(std::vector<double> v) {
  if (v.empty()) return {};
  std::ranges::sort(v);
  auto at = [&](double q) {
    const auto i = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size())));
    return v[std::min(v.size() - 1, i == 0 ? 0 : i - 1)];
  };
  return {v[v.size() / 2], at(0.95), at(0.99), v.size()};
}

// What every part shares: the display, the sound server with the room's microphone and a
// speaker, the models and the program's settings.
struct Stage {
  testing::TinyGguf gguf;
  testing::XDisplay display;
  testing::TempDir dir{"lumra-features-bench"};
  testing::PulseDaemon pulse{std::string(testing::kRoomMicrophone) +
                             "load-module module-null-sink sink_name=speaker rate=22050 "
                             "channels=1 sink_properties=device.description=Speaker\n"};
  fs::path models;

  explicit Stage(testing::TinyGguf model) : gguf(std::move(model)) {
    models = testing::scripted_parakeet(fs::path(std::getenv("XDG_DATA_HOME")) / "models/english",
                                        LUMRA_PARAKEET_MODELS, true);
  }

  fs::path settings_file() const {
    return fs::path(std::getenv("XDG_CONFIG_HOME")) / "lumra/config.json";
  }
  // Fresh settings of a user who copied the models in, with `more` on top.
  void settle(const fs::path& server, const Json& more = Json::object()) const {
    fs::remove_all(settings_file().parent_path());
    fs::create_directories(settings_file().parent_path());
    Json s = Json::parse(testing::copied_in_settings(models, server, gguf.model));
    s.update(more);
    testing::write_file(settings_file(), s.dump());
  }
};

// The program started and looked into through its inspector.
struct Program {
  int port = testing::free_port();
  fs::path log, trace;
  testing::Child child;

  Program(const Stage& stage, const std::string& name, std::vector<std::string> env = {}) {
    log = stage.dir / (name + ".log");
    trace = stage.dir / (name + ".trace.jsonl");
    fs::remove(trace);
    env.insert(env.end(), {"PULSE_SERVER=" + stage.pulse.server(),
                           "LUMRA_PREVIEW=", "LUMRA_TRACE=" + trace.string(),
                           "WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:" + std::to_string(port)});
    testing::ChildOptions o;
    o.env = std::move(env);
    o.stdout_path = o.stderr_path = log;
    child = testing::Child::start({LUMRA_PROGRAM}, o);
  }
  ~Program() { child.stop(10s); }

  Json look(const std::string& page, const std::string& expression) const {
    return lumra::bench::look(LUMRA_PAGE_EVAL, port, page, expression);
  }
  [[noreturn]] void failed(const std::string& what) {
    throw std::runtime_error(what + "\n" + testing::read_file(log));
  }
  void invoke(const std::string& page, const std::string& command, const std::string& args) {
    if (!until(
            [&] {
              return look(page, "!!window.__LUMRA__ && (window.__LUMRA__.invoke('" + command +
                                    "', " + args + "), true)") == true ||
                     !child.running();
            },
            120s) ||
        !child.running())
      failed("no " + command + " from " + page);
  }
  // Waits until `expression` holds on `page`.
  void wait(const std::string& page, const std::string& expression, std::chrono::seconds limit) {
    if (!until([&] { return look(page, expression) == true || !child.running(); }, limit) ||
        !child.running())
      failed("never on " + page + ": " + expression);
  }
  void click(const std::string& selector) {
    const std::string q = "document.querySelector(" + Json(selector).dump() + ")";
    wait("app/index.html", "!!" + q + " && (" + q + ".click(), true)", 60s);
  }
  // The captions window, opened from the start window as its button opens it.
  void open_captions() {
    wait("start", "!!window.__LUMRA__", 120s);
    invoke("start", "open_window", "{label: 'captions'}");
    wait("app/index.html", "!!window.__LUMRA__", 120s);
  }
  // A meeting from the start window, listening with the translator ready.
  void meet() {
    invoke("start", "set_mode", "{mode: 'online', start: true, face: false}");
    wait("app/index.html", "document.body.innerText.indexOf('Listening') >= 0", 120s);
    if (!until([&] { return traced("translation-ready") || !child.running(); }, 120s))
      failed("the translator never got ready");
  }
  // The answer of `command` asked from the captions page as its own code asks.
  Json ask(const std::string& command) {
    const std::string page = "app/index.html";
    if (look(page, "(window.__asked = null, window.__LUMRA__.invoke('" + command +
                       "', {}).then(s => window.__asked = JSON.stringify(s)), true)") != true)
      return nullptr;
    // The look reads the JSON text once more.
    Json v;
    until([&] { return (v = look(page, "window.__asked")).is_object() || !child.running(); }, 60s);
    return v.is_object() ? v : Json();
  }
  // Phone sharing started from the captions page, as its card starts it.
  void share_phones() {
    click("#phones-tool");
    click("#phones .start");
    wait("app/index.html",
         "!!document.querySelector('#phones .code-url') && document.querySelector('#phones "
         ".code-url').textContent.startsWith('https://')",
         60s);
  }
  bool traced(const std::string& word) const {
    return fs::exists(trace) && testing::read_file(trace).find(word) != std::string::npos;
  }
  // The first time (ms since 1970) the trace holds each line, by its id.
  std::map<long long, double> line_times() const {
    std::map<long long, double> out;
    std::istringstream in(fs::exists(trace) ? testing::read_file(trace) : "");
    for (std::string row; std::getline(in, row);) {
      const auto space = row.find(' ');
      if (space == std::string::npos) continue;
      Json j = Json::parse(row.substr(space + 1), nullptr, false);
      if (j.is_object() && j.value("kind", "") == "line" && j.contains("id") && j["id"].is_number())
        out.try_emplace(j["id"].get<long long>(), std::atof(row.c_str()));
    }
    return out;
  }
};

testing::Child play(const Stage& stage, const fs::path& wav) {
  testing::ChildOptions o;
  o.env = {"PULSE_SERVER=" + stage.pulse.server()};
  return testing::Child::start({"paplay", "--device=room", wav.string()}, o);
}

// ---------------------------------------------------------------------------------------
// Reading aloud

constexpr int kSpeakerRate = 22050;
constexpr int kLoud = 200;

// The speaker's monitor recorded into a file, with when each part of it arrived, so that
// a sample's time is the moment the recording held it.
class Speaker {
 public:
  explicit Speaker(const Stage& stage) : file_(stage.dir / "speaker.raw") {
    testing::ChildOptions o;
    o.env = {"PULSE_SERVER=" + stage.pulse.server()};
    o.stdout_path = file_;
    recorder_ = testing::Child::start(
        {"parec", "--device=speaker.monitor", "--raw", "--format=s16le",
         "--rate=" + std::to_string(kSpeakerRate), "--channels=1", "--latency-msec=20"},
        o);
    sampler_ = std::thread([this] {
      while (!stop_) {
        std::error_code ec;
        const auto size = fs::file_size(file_, ec);
        const double now = wall_ms();
        if (!ec) {
          std::lock_guard lock(mutex_);
          if (arrivals_.empty() || arrivals_.back().second != size)
            arrivals_.emplace_back(now, size);
        }
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  ~Speaker() {
    stop_ = true;
    sampler_.join();
    recorder_.stop(5s);
  }

  // The time the first loud sample after `after` (ms since 1970) arrived; none yet.
  std::optional<double> first_sound_after(double after) {
    std::vector<std::pair<double, std::uintmax_t>> arrivals;
    {
      std::lock_guard lock(mutex_);
      arrivals = arrivals_;
    }
    const std::string bytes = testing::read_file(file_);
    // The first byte that arrived after `after`.
    std::uintmax_t from = bytes.size();
    for (std::size_t i = 1; i < arrivals.size(); ++i)
      if (arrivals[i].first >= after) {
        from = arrivals[i - 1].second;
        break;
      }
    for (std::uintmax_t at = from & ~std::uintmax_t{1}; at + 2 <= bytes.size(); at += 2) {
      std::int16_t v = 0;
      std::memcpy(&v, bytes.data() + at, 2);
      if (std::abs(v) < kLoud) continue;
      for (const auto& [when, size] : arrivals)
        if (size > at) return when;
    }
    return std::nullopt;
  }

 private:
  fs::path file_;
  testing::Child recorder_;
  std::thread sampler_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::pair<double, std::uintmax_t>> arrivals_;
};

void read_aloud(const Stage& stage, int lines) {
  std::vector<std::string> sentences(lumra::bench::kSentences.begin(),
                                     lumra::bench::kSentences.begin() + lines + 1);
  // Far enough apart for each line to be spoken before the next is heard.
  fs::create_directories(stage.dir / "aloud");
  const auto said = testing::spoken(stage.dir / "aloud", sentences, 1, 5);
  stage.settle(testing::llama_server_with_threads(LUMRA_LLAMA_SERVER),
               {{"whisper", true}, {"whisper_device", "Speaker"}, {"whisper_rate", 1.0}});
  Speaker speaker(stage);
  std::vector<double> ours, theirs;
  std::vector<std::string> texts;
  std::vector<double> painted;
  {
    Program lumra(stage, "aloud");
    lumra.open_captions();
    lumra.meet();
    if (lumra.look("app/index.html", lumra::bench::kTimeRows) != true)
      lumra.failed("no page to time");
    auto player = play(stage, said.wav);
    Json rows;
    const auto limit = std::chrono::seconds(static_cast<int>(said.ends.back()) + 120);
    until(
        [&] {
          Json r = lumra.look("app/index.html", "JSON.stringify(window.__painted || [])");
          if (r.is_array()) rows = r;
          return rows.size() >= sentences.size() || !lumra.child.running();
        },
        limit);
    std::this_thread::sleep_for(6s);  // the last line is spoken
    for (std::size_t i = 1; i < rows.size(); ++i) {
      texts.push_back(rows[i].value("caption", ""));
      painted.push_back(rows[i].value("at", 0.0));
      if (auto sound = speaker.first_sound_after(painted.back()))
        ours.push_back(*sound - painted.back());
    }
  }
  // The same texts through eSpeak NG's own program into the same sink, one at a time.
  for (const std::string& text : texts) {
    testing::RunOptions o;
    o.env = {"PULSE_SERVER=" + stage.pulse.server()};
    o.timeout = 60s;
    const double started = wall_ms();
    auto r = testing::run(
        {"sh", "-c", "espeak-ng -v es --stdout \"$1\" | paplay --device=speaker", "sh", text}, o);
    std::this_thread::sleep_for(500ms);
    if (auto sound = speaker.first_sound_after(started); r.ok() && sound)
      theirs.push_back(*sound - started);
  }
  const Figures a = figures(ours), b = figures(theirs);
  fmt::print("reading aloud: a final line painted -> its first sample on the output sink\n");
  fmt::print("                                  median ms     p95 ms   lines\n");
  fmt::print("  {:30}{:10.0f} {:10.0f} {:7}/{}\n", "lumra", a.median, a.p95, a.n, texts.size());
  fmt::print("  {:30}{:10.0f} {:10.0f} {:7}/{}\n", "espeak-ng --stdout | paplay", b.median, b.p95,
             b.n, texts.size());
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------
// Sharing

constexpr int kPhones = 8;
constexpr int kViewers = 64;
constexpr auto kViewerPoll = 800ms;  // the viewer page's wait after an answer

// When each client first saw each line, by id: ms since 1970.
struct Seen {
  std::mutex mutex;
  std::vector<std::map<long long, double>> by_client;
  explicit Seen(int clients) : by_client(static_cast<std::size_t>(clients)) {}
  void saw(int client, long long id) {
    const double now = wall_ms();
    std::lock_guard lock(mutex);
    by_client[static_cast<std::size_t>(client)].try_emplace(id, now);
  }
  // Every client's delay per line, from `sent` (id -> ms since 1970).
  std::vector<double> delays(const std::map<long long, double>& sent) {
    std::lock_guard lock(mutex);
    std::vector<double> out;
    for (const auto& client : by_client)
      for (const auto& [id, at] : client)
        if (auto s = sent.find(id); s != sent.end()) out.push_back(at - s->second);
    return out;
  }
};

void saw_lines(Seen& seen, int client, const Json& list) {
  if (!list.is_array()) return;
  for (const Json& e : list)
    if (e.is_object() && e.value("kind", "line") == "line" && e.contains("id") &&
        e["id"].is_number())
      seen.saw(client, e["id"].get<long long>());
}

// One raw HTTP exchange over a new connection from `from`; the answer's body, or none.
std::optional<std::string> plain_get(const std::string& from, const std::string& to, int port,
                                     const std::string& target) {
  const int fd = tls::connect_from(port, from, to);
  if (fd < 0) return std::nullopt;
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + to + ":" +
                              std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  std::string raw;
  if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char buf[16384];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
      raw.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto body = raw.find("\r\n\r\n");
  if (!raw.starts_with("HTTP/1.1 200") || body == std::string::npos) return std::nullopt;
  return raw.substr(body + 4);
}

// The clients of one room: phones long-polling events through TLS, viewers polling the
// captions. Each client's own thread, joined on the way out.
class Clients {
 public:
  struct Phones {
    std::string to;
    int port = 0;
    std::string base;  // "/<secret>/"
    bool join = true;  // the program's server hands out tokens
  };
  struct Viewers {
    std::string to;
    int port = 0;
    std::string captions;  // "/<secret>/captions"
  };

  Clients(const std::string& ns, const std::vector<std::string>& from, const Phones& phones,
          const Viewers& viewers)
      : phones_seen(kPhones), viewers_seen(kViewers) {
    for (int i = 0; i < kPhones; ++i)
      threads_.emplace_back([=, this] {
        std::optional<testing::InNamespace> in;
        if (!ns.empty()) in.emplace(ns);
        phone(i, from[static_cast<std::size_t>(i)], phones);
      });
    for (int i = 0; i < kViewers; ++i)
      threads_.emplace_back([=, this] {
        std::optional<testing::InNamespace> in;
        if (!ns.empty()) in.emplace(ns);
        viewer(i, from[static_cast<std::size_t>(kPhones + i)], viewers);
      });
  }
  ~Clients() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  std::atomic<int> phones_ready{0};
  Seen phones_seen, viewers_seen;

  // The first phone speaks `wav` (16 kHz mono 16-bit) hands-free, in pieces of a quarter
  // of a second as its page sends them, in real time.
  void speak(const std::string& ns, const std::string& from, const Phones& p, const fs::path& wav) {
    testing::InNamespace in(ns);
    std::string token;
    {
      std::lock_guard lock(mutex_);
      token = tokens_[0];
    }
    const std::string bytes = testing::read_file(wav);
    const auto data = bytes.find("data");
    const std::string pcm = data == std::string::npos ? "" : bytes.substr(data + 8);
    const std::string host = p.to + ":" + std::to_string(p.port);
    auto next = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < pcm.size() && !stop_; at += 8000) {
      tls::exchange(p.port,
                    tls::request_text("POST", p.base + "audio?d=" + token + "&end=0&free=1", host,
                                      pcm.substr(at, 8000)),
                    {.from = from, .sni = std::nullopt, .to = p.to});
      std::this_thread::sleep_until(next += 250ms);
    }
  }

 private:
  void phone(int i, const std::string& from, const Phones& p) {
    const std::string host = p.to + ":" + std::to_string(p.port);
    const tls::Options o{.from = from, .sni = std::nullopt, .to = p.to};
    std::string token = "t" + std::to_string(i);
    if (p.join) {
      auto j =
          tls::exchange(p.port, tls::request_text("POST", p.base + "join?lang=en", host, ""), o);
      Json a = Json::parse(j.body, nullptr, false);
      if (!a.is_object() || !a.contains("token")) return;
      token = a["token"].get<std::string>();
    }
    {
      std::lock_guard lock(mutex_);
      tokens_[static_cast<std::size_t>(i)] = token;
    }
    ++phones_ready;
    std::uint64_t after = 0;
    while (!stop_) {
      auto a = tls::exchange(
          p.port,
          tls::request_text("GET", p.base + "events?d=" + token + "&after=" + std::to_string(after),
                            host),
          o);
      Json j = Json::parse(a.body, nullptr, false);
      if (a.status != "200 OK" || !j.is_object()) {
        std::this_thread::sleep_for(1s);
        continue;
      }
      saw_lines(phones_seen, i, j.value("events", Json::array()));
      after = j.value("seq", after);
    }
  }
  void viewer(int i, const std::string& from, const Viewers& v) {
    // Screens in a room were opened at different moments, not in step.
    std::this_thread::sleep_for(kViewerPoll * i / kViewers);
    long long rev = -1;
    while (!stop_) {
      auto body =
          plain_get(from, v.to, v.port,
                    v.captions + "?v=screen" + std::to_string(i) + "&rev=" + std::to_string(rev));
      Json j = body ? Json::parse(*body, nullptr, false) : Json();
      if (j.is_object()) {
        saw_lines(viewers_seen, i, j.value("lines", Json::array()));
        rev = j.value("rev", rev);
      }
      const auto wake = std::chrono::steady_clock::now() + (j.is_object() ? kViewerPoll : 2s);
      while (!stop_ && std::chrono::steady_clock::now() < wake) std::this_thread::sleep_for(10ms);
    }
  }

  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> tokens_ = std::vector<std::string>(kPhones);
  std::vector<std::thread> threads_;
};

// The baseline: a loopback server of the test support that holds each phone's poll until
// the bench publishes an event, and answers each viewer at once with what there is.
class Baseline {
 public:
  Baseline() {
    phones_.emplace(testing::LoopbackServer::Options{
        .tls = true, .http = [this](testing::HttpExchange& x) { answer_phone(x); }, .ws = {}});
    viewers_.emplace(testing::LoopbackServer::Options{
        .tls = false, .http = [this](testing::HttpExchange& x) { answer_viewer(x); }, .ws = {}});
  }
  ~Baseline() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    phones_.reset();
    viewers_.reset();
  }
  int phones_port() const { return phones_->port(); }
  int viewers_port() const { return viewers_->port(); }
  // A line with `id`: the moment it is published is its event's time.
  double publish(long long id) {
    std::lock_guard lock(mutex_);
    lines_.push_back(id);
    changed_.notify_all();
    return wall_ms();
  }

 private:
  Json lines_after(std::size_t from) const {
    Json list = Json::array();
    for (std::size_t i = from; i < lines_.size(); ++i)
      list.push_back({{"kind", "line"}, {"id", lines_[i]}, {"text", "line"}});
    return list;
  }
  void answer_phone(testing::HttpExchange& x) {
    const std::string target(x.request().target());
    const auto at = target.find("after=");
    const std::size_t after = at == std::string::npos ? 0 : std::stoul(target.substr(at + 6));
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 25s, [&] { return lines_.size() != after || closing_; });
    const std::string out = Json{{"events", lines_after(after)}, {"seq", lines_.size()}}.dump();
    lock.unlock();
    // One request a connection, as the phones send them.
    x.start_head(
        200, {"Content-Type: application/json", "Content-Length: " + std::to_string(out.size())});
    x.write_raw(out);
  }
  void answer_viewer(testing::HttpExchange& x) {
    std::lock_guard lock(mutex_);
    x.respond(200, Json{{"rev", lines_.size()}, {"lines", lines_after(0)}}.dump());
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<long long> lines_;
  bool closing_ = false;
  std::optional<testing::LoopbackServer> phones_, viewers_;
};

void print_sharing(const char* who, std::vector<double> phones, std::vector<double> viewers,
                   std::size_t events) {
  const Figures p = figures(std::move(phones)), v = figures(std::move(viewers));
  fmt::print("  {:30}{:10.0f} {:10.0f} {:7}/{:<6}{:10.0f} {:10.0f} {:7}/{}\n", who, p.median, p.p99,
             p.n, events * kPhones, v.median, v.p99, v.n, events * kViewers);
}

void sharing(const Stage& stage, int lines) {
  if (!testing::NetRoom::available()) {
    fmt::print("sharing: needs root and the ip tool to make its private network; skipped\n");
    return;
  }
  testing::NetRoom room({.client_addresses = kPhones + kViewers});
  std::vector<std::string> from = room.client_ips();
  fmt::print(
      "sharing: an engine event -> its line in the answer of {} phones long-polling through "
      "TLS and {} viewers polling {} ms after each answer\n",
      kPhones, kViewers, std::chrono::milliseconds(kViewerPoll).count());
  fmt::print(
      "                                phones: median ms    p99 ms  answers  viewers: median ms "
      "   p99 ms  answers\n");
  {
    std::vector<std::string> sentences(lumra::bench::kSentences.begin(),
                                       lumra::bench::kSentences.begin() + lines + 1);
    fs::create_directories(stage.dir / "shared");
    const auto said = testing::spoken(stage.dir / "shared", sentences, 1, 2.5);
    const fs::path table = stage.dir / "answers.tsv";
    testing::write_file(table, "cat sat\tEl gato se sentó.\n");
    stage.settle(LUMRA_FAKE_LLAMA_SERVER);
    testing::InNamespace in_server(room.server_ns());
    Program lumra(stage, "shared", {"FAKE_CHAT_TABLE=" + table.string()});
    lumra.open_captions();
    lumra.meet();
    lumra.share_phones();
    const Json phone_link =
        lumra.look("app/index.html", "document.querySelector('#phones .code-url').textContent");
    if (!phone_link.is_string()) lumra.failed("no phone link");
    const std::string phone_url = phone_link.get<std::string>();
    lumra.click("#share-tool");
    lumra.click("#sharing .start");
    Json nearby = lumra.ask("nearby_status");
    Json nearby_url = nearby.is_object() ? nearby.value("url", Json()) : Json();
    if (!nearby_url.is_string()) lumra.failed("no nearby link");
    // "https://10.77.0.1:<port>/<secret>/" and "http://10.77.0.1:<port>/<secret>/"
    auto split = [](const std::string& url, std::size_t scheme) {
      const auto colon = url.find(':', scheme);
      const auto slash = url.find('/', colon);
      return std::tuple{url.substr(scheme, colon - scheme), std::atoi(url.c_str() + colon + 1),
                        url.substr(slash, url.rfind('/') - slash + 1)};
    };
    const auto [phone_ip, phone_port, phone_base] = split(phone_url, 8);
    const auto [view_ip, view_port, view_base] = split(nearby_url.get<std::string>(), 7);
    Clients clients(room.client_ns(), from, {phone_ip, phone_port, phone_base, true},
                    {view_ip, view_port, view_base + "captions"});
    until([&] { return clients.phones_ready == kPhones; }, 60s);
    std::this_thread::sleep_for(2s);
    // While phones share, they are the meeting's microphones: the first one speaks.
    const Clients::Phones phones{phone_ip, phone_port, phone_base, true};
    std::jthread talker([&] { clients.speak(room.client_ns(), from[0], phones, said.wav); });
    until([&] { return lumra.line_times().size() >= sentences.size() || !lumra.child.running(); },
          std::chrono::seconds(static_cast<int>(said.ends.back()) + 30));
    std::this_thread::sleep_for(3s);
    auto sent = lumra.line_times();
    talker.join();
    if (sent.empty())
      lumra.failed("the program traced no line:\n" + testing::read_file(lumra.trace));
    if (!sent.empty()) sent.erase(sent.begin());  // the warm-up
    print_sharing("lumra", clients.phones_seen.delays(sent), clients.viewers_seen.delays(sent),
                  sent.size());
  }
  {
    Baseline baseline;
    std::vector<std::string> loopback(kPhones + kViewers, "127.0.0.1");
    Clients clients("", loopback, {"127.0.0.1", baseline.phones_port(), "/", false},
                    {"127.0.0.1", baseline.viewers_port(), "/captions"});
    std::this_thread::sleep_for(2s);
    std::map<long long, double> sent;
    for (long long id = 1; id <= lines; ++id) {
      sent[id] = baseline.publish(id);
      std::this_thread::sleep_for(2500ms);
    }
    print_sharing("loopback test server", clients.phones_seen.delays(sent),
                  clients.viewers_seen.delays(sent), sent.size());
  }
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------
// File captions

// When the newest subtitle file in `folder` was last written, ms since 1970; 0 when none.
double written_ms(const fs::path& folder) {
  double out = 0;
  if (fs::is_directory(folder))
    for (const auto& e : fs::directory_iterator(folder)) {
      struct stat st {};
      if (e.path().extension() == ".srt" && ::stat(e.path().c_str(), &st) == 0)
        out = std::max(out, 1000.0 * static_cast<double>(st.st_mtim.tv_sec) +
                                static_cast<double>(st.st_mtim.tv_nsec) / 1e6);
    }
  return out;
}

void file_captions(const Stage& stage, double seconds, int runs) {
  fs::create_directories(stage.dir / "file");
  const auto speech = testing::spoken(stage.dir / "file", lumra::bench::kSentences, 1, 2);
  const fs::path wav = stage.dir / "file/long.wav";
  const double once = speech.ends.back() + 2;
  auto made = testing::run({"sox", speech.wav.string(), wav.string(), "repeat",
                            std::to_string(std::max(0, static_cast<int>(seconds / once) - 1))});
  if (!made.ok()) throw std::runtime_error("sox: " + made.err);
  const fs::path notes = stage.dir / "notes";
  stage.settle(LUMRA_FAKE_LLAMA_SERVER, {{"profile", "viewing"},
                                         {"viewing_language", "en"},
                                         {"caption_language", "same"},
                                         {"notes_dir", notes.string()}});
  std::vector<double> ours, bare, bare_work;
  double media = 0;
  for (int i = 0; i < runs; ++i) {
    {
      fs::remove_all(notes);
      Program lumra(stage, "file");
      lumra.open_captions();
      lumra.wait("app/index.html", "!!window.__LUMRA__", 60s);
      // Started as the file card starts it, at the page's clock; ended when the subtitles
      // are written, at the file's (asking how far it is costs a look, too coarse here).
      const Json started = lumra.look(
          "app/index.html", "(window.__LUMRA__.invoke('file_captions_start', {path: " +
                                Json(wav.string()).dump() + ", original: false}), Date.now())");
      if (!started.is_number()) lumra.failed("the file card's run did not start");
      Json status;
      until(
          [&] {
            status = lumra.ask("file_captions_status");
            const std::string state = status.is_object() ? status.value("state", "") : "";
            return state == "done" || state == "failed" || !lumra.child.running();
          },
          std::chrono::seconds(static_cast<int>(seconds) + 120));
      if (!status.is_object() || status.value("state", "") != "done")
        lumra.failed("file captions did not finish: " + status.dump());
      media = status.value("seconds", 0.0);
      ours.push_back(media / ((written_ms(notes) - started.get<double>()) / 1000));
    }
    testing::RunOptions o;
    o.timeout = 600s;
    auto r = testing::run({LUMRA_PIPELINE, "--file", wav.string(), stage.models.string()}, o);
    double length = 0, load = 0, work = 0;
    if (!r.ok() || std::sscanf(r.out.c_str(), "media %lf s, loaded in %lf ms, captioned in %lf ms",
                               &length, &load, &work) != 3)
      throw std::runtime_error("the bare pipeline failed: " + r.out + r.err);
    bare.push_back(length / ((load + work) / 1000));
    bare_work.push_back(length / (work / 1000));
  }
  auto median = [](std::vector<double> v) { return figures(std::move(v)).median; };
  fmt::print("file captions: media seconds per second, {:.0f} s of speech, median of {} runs\n",
             media, runs);
  fmt::print("  {:44}{:8.1f}\n", "lumra, file card started to subtitles written", median(ours));
  fmt::print("  {:44}{:8.1f}\n", "bare listener + recogniser, with loading", median(bare));
  fmt::print("  {:44}{:8.1f}\n", "bare listener + recogniser, once loaded", median(bare_work));
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------
// Idle with sharing on

struct Idle {
  double cpu_percent = 0;
  long rss_kb = 0, tree_kb = 0;
};

Idle idle_once(const Stage& stage, bool share, std::chrono::seconds length) {
  Program lumra(stage, share ? "idle-sharing" : "idle");
  lumra.open_captions();
  if (share) {
    lumra.share_phones();
    lumra.click("#share-tool");
    lumra.click("#sharing .start");
    lumra.wait("app/index.html", "!!document.querySelector('#sharing img.qr')", 60s);
  }
  std::this_thread::sleep_for(5s);
  const pid_t pid = lumra.child.pid();
  const double before = testing::group_cpu_seconds(pid);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(length);
  const double used = testing::group_cpu_seconds(pid) - before;
  Idle r;
  r.cpu_percent =
      100.0 * used / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.rss_kb = testing::rss_kb(pid);
  r.tree_kb = testing::group_rss_kb(pid);
  return r;
}

void idle(const Stage& stage, int runs, std::chrono::seconds length) {
  if (!testing::NetRoom::available()) {
    fmt::print("idle with sharing: needs root to make its private network; skipped\n");
    return;
  }
  testing::NetRoom room;
  testing::InNamespace in_server(room.server_ns());
  stage.settle(LUMRA_FAKE_LLAMA_SERVER);
  std::vector<Idle> plain, shared;
  for (int i = 0; i < runs; ++i) {
    plain.push_back(idle_once(stage, false, length));
    shared.push_back(idle_once(stage, true, length));
  }
  auto col = [](const std::vector<Idle>& v, auto field) {
    return lumra::bench::median_of(v, field);
  };
  auto cpu = [](const Idle& r) { return r.cpu_percent; };
  auto rss = [](const Idle& r) { return r.rss_kb / 1024.0; };
  auto tree = [](const Idle& r) { return r.tree_kb / 1024.0; };
  fmt::print("idle with the captions window open, nobody connected, median of {} runs of {} s\n",
             runs, length.count());
  fmt::print("  {:36}{:>10} {:>12} {:>12}\n", "", "CPU %", "program MiB", "with helpers");
  fmt::print("  {:36}{:10.2f} {:12.1f} {:12.1f}\n", "phone and nearby sharing on", col(shared, cpu),
             col(shared, rss), col(shared, tree));
  fmt::print("  {:36}{:10.2f} {:12.1f} {:12.1f}\n", "no sharing", col(plain, cpu), col(plain, rss),
             col(plain, tree));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--short") {
      quick = true;
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      fmt::print(stderr, "usage: lumra_features_bench [--short] [--only read|share|files|idle]\n");
      return 2;
    }
  }
  auto wanted = [&](const char* part) { return only.empty() || only == part; };
  try {
    // Before the display moves the cache folder: the model is written once.
    Stage stage(testing::tiny_gguf(LUMRA_GGUF_PY, LUMRA_LLAMA_VOCAB_DIR));
    if (wanted("read")) read_aloud(stage, quick ? 5 : 20);
    if (wanted("share")) sharing(stage, quick ? 5 : 20);
    if (wanted("files")) file_captions(stage, quick ? 60 : 300, quick ? 1 : 3);
    if (wanted("idle")) idle(stage, quick ? 1 : 3, quick ? 5s : 15s);
  } catch (const std::exception& e) {
    fmt::print(stderr, "{}\n", e.what());
    return 1;
  }
  return 0;
}
