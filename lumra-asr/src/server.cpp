#include "lumra/asr/server.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "lumra/base/error.hpp"
#include "lumra/base/text.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/platform/net/http.hpp"

extern char** environ;

namespace lumra::asr::server {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// --- answers ---------------------------------------------------------------------------

std::expected<Word, std::string> word_of(const base::Json& value) {
  if (!value.is_object()) return std::unexpected("a word is not an object");
  Word w;
  const auto word = value.find("word");
  if (word == value.end() || !word->is_string()) {
    return std::unexpected("a word without a \"word\" text");
  }
  w.word = word->get<std::string>();
  const auto start = value.find("start");
  if (start == value.end() || !start->is_number()) {
    return std::unexpected("a word without a \"start\" number");
  }
  w.start = start->get<float>();
  if (const auto c = value.find("confidence"); c != value.end() && !c->is_null()) {
    if (!c->is_number()) return std::unexpected("a word whose \"confidence\" is not a number");
    w.confidence = c->get<float>();
  }
  return w;
}

std::expected<std::vector<Word>, std::string> parse_reply(std::string_view body) {
  auto doc = base::parse_json_strict(body);
  if (!doc) return std::unexpected(doc.error().message());
  if (!doc->is_object()) return std::unexpected("the answer is not an object");
  std::vector<Word> out;
  const auto words = doc->find("words");
  if (words == doc->end()) return out;
  if (!words->is_array()) return std::unexpected("\"words\" is not an array");
  for (const auto& w : *words) {
    LUMRA_TRY(word, word_of(w));
    out.push_back(std::move(*word));
  }
  return out;
}

// --- the folder --------------------------------------------------------------------------

std::expected<fs::path, Error> model_file(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(Error::read(folder.string(), ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (base::text::lower(path.extension().string()) == ".gguf") return path;
  }
  return std::unexpected(Error::model(fmt::format("no .gguf file in {}", folder.string())));
}

std::optional<fs::path> find_exe(const fs::path& folder, std::string_view name, int depth) {
  const fs::path candidate = folder / name;
  struct stat st {};
  // A link could lead anywhere, and a file others may write could be anything.
  if (::lstat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWOTH) == 0) {
    return candidate;
  }
  if (depth <= 0) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> folders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::file_status status = it->symlink_status(ec);
    if (!ec && fs::is_directory(status)) folders.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end());
  for (const fs::path& sub : folders) {
    if (auto found = find_exe(sub, name, depth - 1)) return found;
  }
  return std::nullopt;
}

std::expected<std::string, Error> access_key() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::plain("no randomness: " + errno_text(errno)));
    }
    got += static_cast<std::size_t>(n);
  }
  std::string out;
  for (const unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// --- request bodies ----------------------------------------------------------------------

namespace {

void append_pcm16(std::string& out, std::span<const float> samples) {
  const std::size_t at = out.size();
  out.resize(at + samples.size() * 2);
  char* p = out.data() + at;
  for (const float x : samples) {
    std::int16_t v = 0;
    if (!std::isnan(x)) {
      // Exact in double, so truncating after adding a half rounds halves away from zero;
      // |y| <= 32767 after the clamp, so the result always fits.
      const double y = static_cast<double>(std::clamp(x, -1.0f, 1.0f)) * 32767.0;
      v = static_cast<std::int16_t>(y >= 0.0 ? y + 0.5 : y - 0.5);
    }
    const auto u = static_cast<std::uint16_t>(v);
    *p++ = static_cast<char>(u & 0xFF);
    *p++ = static_cast<char>(u >> 8);
  }
}

std::size_t wav_size(std::size_t samples) { return 44 + samples * 2; }

void append_wav(std::string& out, std::span<const float> samples) {
  const std::uint32_t data = samples.size() >= (std::size_t{1} << 31)
                                 ? std::numeric_limits<std::uint32_t>::max()
                                 : static_cast<std::uint32_t>(samples.size() * 2);
  out += "RIFF";
  put_u32(out, data + 36u);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, 16000);
  put_u32(out, 32000);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data);
  append_pcm16(out, samples);
}

}  // namespace

std::string pcm16(std::span<const float> samples) {
  std::string out;
  append_pcm16(out, samples);
  return out;
}

std::string wav(std::span<const float> samples) {
  std::string out;
  out.reserve(wav_size(samples.size()));
  append_wav(out, samples);
  return out;
}

std::string boundary(std::size_t wav_bytes) {
  return fmt::format("lumra-{:016x}", std::uint64_t{wav_bytes} ^ 0x5EED5EED5EED5EEDull);
}

std::string multipart_body(std::span<const float> samples, std::string_view language_tag) {
  const std::size_t wav_bytes = wav_size(samples.size());
  const std::string b = boundary(wav_bytes);
  std::string out;
  out.reserve(wav_bytes + 512);
  const auto field = [&](std::string_view name, std::string_view value) {
    out += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", b, name,
                       value);
  };
  field("response_format", "verbose_json");
  field("language", primary_subtag(language_tag));
  out += fmt::format(
      "--{}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
      "Content-Type: audio/wav\r\n\r\n",
      b);
  append_wav(out, samples);
  out += fmt::format("\r\n--{}--\r\n", b);
  return out;
}

std::vector<std::string> command_line(const fs::path& model, std::uint16_t port, std::int32_t gpu) {
  return {"serve",  "--asr-model",        model.string(), "--host", "127.0.0.1",
          "--port", std::to_string(port), "--no-ui",      "--gpu",  std::to_string(gpu)};
}

// --- who listens -----------------------------------------------------------------------

namespace {

// Inodes of the listening TCP sockets on the port, from one of /proc/net/tcp{,6}.
void listening_inodes(const fs::path& table, std::uint16_t port, std::set<std::string>& out) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    const std::size_t colon = local.rfind(':');
    if (colon == std::string::npos || state != "0A") continue;
    unsigned long p = 0;
    try {
      p = std::stoul(local.substr(colon + 1), nullptr, 16);
    } catch (const std::exception&) {
      continue;
    }
    if (p == port) out.insert(inode);
  }
}

std::optional<pid_t> parent_of(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The command name in parentheses may hold anything; the fields follow the last ")".
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  long ppid = 0;
  if (!(rest >> state >> ppid)) return std::nullopt;
  return static_cast<pid_t>(ppid);
}

std::set<pid_t> family_of(pid_t root) {
  std::unordered_map<pid_t, std::vector<pid_t>> children;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    if (const auto parent = parent_of(name)) children[*parent].push_back(std::stoi(name));
  }
  std::set<pid_t> out = {root};
  std::vector<pid_t> todo = {root};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    for (const pid_t c : children[p]) {
      if (out.insert(c).second) todo.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::expected<bool, std::string> port_held_by(pid_t pid, std::uint16_t port) {
  std::set<std::string> listening;
  listening_inodes("/proc/net/tcp", port, listening);
  listening_inodes("/proc/net/tcp6", port, listening);
  if (listening.empty()) return false;
  std::set<std::string> held;
  for (const pid_t member : family_of(pid)) {
    const fs::path fds = fs::path("/proc") / std::to_string(member) / "fd";
    std::error_code ec;
    for (fs::directory_iterator it(fds, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      std::error_code link_ec;
      const std::string target = fs::read_symlink(it->path(), link_ec).string();
      if (!link_ec && target.starts_with("socket:[") && target.ends_with("]")) {
        held.insert(target.substr(8, target.size() - 9));
      }
    }
  }
  return std::all_of(listening.begin(), listening.end(),
                     [&](const std::string& inode) { return held.contains(inode); });
}

// --- the process -------------------------------------------------------------------------

namespace {

void keep_line(Server::Output& output, std::string line) {
  std::lock_guard lock(output.lock);
  if (output.lines.size() >= kKeptLines) output.lines.erase(output.lines.begin());
  output.lines.push_back(std::move(line));
}

// Reads the error pipe to its end, or once stopped to what it holds then (a grandchild
// may keep the pipe open after the server went). A line that is not UTF-8 is kept with
// its bad bytes replaced: stopping there would leave the pipe full and the server stuck
// writing.
void read_output(int fd, const std::shared_ptr<Server::Output>& output, std::stop_token stop) {
  char buffer[8192];
  std::string pending;
  bool last_round = false;
  while (true) {
    if (!last_round) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 100);
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) {
        if (stop.stop_requested()) {
          last_round = true;
          ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
        continue;
      }
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string_view line(pending.data() + start, nl - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      keep_line(*output, base::text::make_valid_utf8(line));
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) keep_line(*output, base::text::make_valid_utf8(pending));
  ::close(fd);
  std::lock_guard lock(output->lock);
  output->closed = true;
  output->changed.notify_all();
}

std::string status_words(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = ::strsignal(sig);
    return name ? fmt::format("signal {} ({})", sig, name) : fmt::format("signal {}", sig);
  }
  return fmt::format("wait status {}", status);
}

}  // namespace

std::expected<std::unique_ptr<Server>, std::string> Server::start(pid_t pid, int stderr_fd) {
  auto output = std::make_shared<Output>();
  std::unique_ptr<Server> server(new Server(pid, output));
  if (stderr_fd < 0) {
    output->closed = true;
    return server;
  }
  // The reader ends at the end of the stream, which a killed server closes, or when the
  // server's end stops it: a grandchild holding the pipe must not hold up the release.
  auto reader = base::try_spawn(
      "lumra-asr-log", "the recognizer's server output",
      [stderr_fd, output](std::stop_token stop) { read_output(stderr_fd, output, stop); });
  if (!reader) {
    ::close(stderr_fd);
    return std::unexpected(reader.error().message());
  }
  server->reader_ = std::move(*reader);
  return server;
}

Server::~Server() {
  if (reaped_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string Server::recent_output() const {
  std::lock_guard lock(output_->lock);
  std::string out;
  for (std::size_t i = 0; i < output_->lines.size(); ++i) {
    if (i > 0) out += " | ";
    out += output_->lines[i];
  }
  return out;
}

void Server::drained(std::chrono::milliseconds limit) const {
  std::unique_lock lock(output_->lock);
  output_->changed.wait_for(lock, limit, [&] { return output_->closed; });
}

std::optional<std::string> Server::ended() {
  if (reaped_) return std::nullopt;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r != pid_) return std::nullopt;
  reaped_ = true;
  return status_words(status);
}

// --- HTTP --------------------------------------------------------------------------------

Http::Http(std::chrono::milliseconds limit) {
  platform::net::http::Limits limits;
  limits.connect = std::nullopt;
  limits.total = limit;
  // The key and the audio go to the loopback server only, never through a proxy.
  limits.direct = true;
  agent_ = std::make_unique<platform::net::http::Agent>(std::move(limits));
}

Http::~Http() = default;

namespace {

[[nodiscard]] std::expected<Http::Answer, std::string> whole(
    std::expected<platform::net::http::Answer, std::string> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto body = answer->read_all();
  if (!body) return std::unexpected(std::move(body.error()));
  return Http::Answer{static_cast<long>(answer->status()), std::move(*body)};
}

}  // namespace

std::expected<Http::Answer, std::string> Http::get(const std::string& url) {
  return whole(agent_->get(url));
}

std::expected<Http::Answer, std::string> Http::post(const std::string& url,
                                                    const std::vector<std::string>& headers,
                                                    std::string_view body) {
  return whole(agent_->post(url, headers, body));
}

std::string status_text(long status) {
  static const std::unordered_map<long, std::string_view> kPhrases = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {411, "Length Required"},
      {413, "Payload Too Large"},
      {415, "Unsupported Media Type"},
      {422, "Unprocessable Entity"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  const auto it = kPhrases.find(status);
  if (it == kPhrases.end()) return std::to_string(status);
  return fmt::format("{} {}", status, it->second);
}

// --- start and requests --------------------------------------------------------------------

namespace {

[[nodiscard]] std::expected<std::uint16_t, Error> free_port() {
  const auto fail = [](int e) {
    return std::unexpected(Error::plain("no free port: " + errno_text(e)));
  };
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(e);
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::vector<std::string> environment_with(std::string_view key) {
  std::vector<std::string> out;
  const std::string prefix = std::string(kKeyVariable) + "=";
  for (char** e = environ; e && *e; ++e) {
    if (!std::string_view(*e).starts_with(prefix)) out.emplace_back(*e);
  }
  out.push_back(prefix + std::string(key));
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct Spawned {
  pid_t pid = -1;
  int stderr_fd = -1;
};

[[nodiscard]] std::expected<Spawned, int> spawn_server(const fs::path& program,
                                                       std::vector<std::string> args,
                                                       std::vector<std::string> env) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  const std::string folder = program.parent_path().string();
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  args.insert(args.begin(), program.string());
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return std::unexpected(rc);
  }
  return Spawned{pid, pipe_fds[0]};
}

bool inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const fs::path f = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  const auto [end, rest] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
  return end == f.end();
}

}  // namespace

std::expected<Started, Error> start(const fs::path& given, const runtime::Accelerator& accelerator,
                                    const StartOptions& options) {
  // The child runs in its program's folder, where a relative path would lead elsewhere.
  std::error_code ec;
  fs::path folder = fs::absolute(given, ec);
  if (ec) folder = given;
  LUMRA_TRY(model, model_file(folder));
  std::string sub;
  std::int32_t gpu = -1;
  if (std::holds_alternative<runtime::Cpu>(accelerator)) {
    sub = "cpu";
  } else if (const auto* cuda = std::get_if<runtime::Cuda>(&accelerator)) {
    sub = "cuda";
    gpu = cuda->device;
  } else {
    return std::unexpected(Error::plain("the recognizer's runtime has no build for " +
                                        runtime::display_text(accelerator)));
  }
  const fs::path searched = folder / sub;
  auto program = find_exe(searched, kProgram, kProgramDepth);
  if (program && !inside(*program, folder)) program.reset();
  if (!program) {
    return std::unexpected(Error::plain(fmt::format(
        "no {} in {} for {}", kProgram, searched.string(), runtime::display_text(accelerator))));
  }
  LUMRA_TRY(key, access_key());
  LUMRA_TRY(port, free_port());
  auto spawned = spawn_server(*program, command_line(*model, *port, gpu), environment_with(*key));
  if (!spawned) {
    return std::unexpected(Error::plain(
        fmt::format("cannot start {}: {}", program->string(), errno_text(spawned.error()))));
  }
  auto server = Server::start(spawned->pid, spawned->stderr_fd);
  if (!server) {
    return std::unexpected(Error::plain(
        fmt::format("cannot read the output of {}: {}", program->string(), server.error())));
  }
  Started started;
  started.server = std::move(*server);
  started.port = *port;
  started.key = std::move(*key);
  started.url = fmt::format("http://127.0.0.1:{}", *port);
  started.agent = std::make_unique<Http>();

  const auto began = std::chrono::steady_clock::now();
  const auto limit_seconds = std::chrono::duration_cast<std::chrono::seconds>(options.ready_limit);
  while (true) {
    if (std::chrono::steady_clock::now() - began >= options.ready_limit) {
      return std::unexpected(
          Error::plain(fmt::format("the recognizer's server was not ready after {} s: {}",
                                   limit_seconds.count(), started.server->recent_output())));
    }
    if (const auto ended = started.server->ended()) {
      started.server->drained(std::chrono::seconds(1));
      return std::unexpected(Error::plain(fmt::format("the recognizer's server exited with {}: {}",
                                                      *ended, started.server->recent_output())));
    }
    const auto answer = started.agent->get(started.url + "/ready");
    if (answer && answer->status == 200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The port was free when chosen, but another local program could have taken it before
  // the server did; it must not receive the key or the audio.
  const auto held = port_held_by(started.server->pid(), started.port);
  if (!held || !*held) {
    return std::unexpected(Error::plain(fmt::format(
        "the recognizer's server does not hold its port {}: another program listens there",
        started.port)));
  }
  return started;
}

std::expected<std::vector<Word>, Error> transcribe(Started& server, std::span<const float> samples,
                                                   std::string_view language_tag) {
  const std::string body = multipart_body(samples, language_tag);
  const auto answer = server.agent->post(
      server.url + "/v1/audio/transcriptions",
      {"Authorization: Bearer " + server.key,
       "Content-Type: multipart/form-data; boundary=" + boundary(wav_size(samples.size()))},
      body);
  if (!answer) return std::unexpected(Error::plain("recognition failed: " + answer.error()));
  if (answer->status != 200) {
    return std::unexpected(Error::plain(fmt::format(
        "recognition failed: {}", fmt::format("status {}", status_text(answer->status)))));
  }
  auto words = parse_reply(answer->body);
  if (!words) return std::unexpected(Error::plain("recognition failed: " + words.error()));
  return std::move(*words);
}

}  // namespace lumra::asr::server
