// A stand-in for the llama.cpp server program, for what the real one cannot be made
// to do on demand. Scripted through its environment:
//   FAKE_DEVICES  printed on standard output for "--list-devices"
//   FAKE_LOG      lines written to standard error before the listening line
//   FAKE_MODE     "exit" (exit 3 after the log), "silent" (never listens), else serves
//   FAKE_HEALTH   status of GET /health (200); FAKE_HEALTH_LATER after the first
//   FAKE_CHAT     "status|body" of a plain chat completion
//   FAKE_STREAM   raw body of a streamed chat completion (status 200)
//   FAKE_STREAM_LINE_MS  the stream's lines are written this far apart
//   FAKE_STREAM_STATUS  status of a streamed chat completion instead
//   FAKE_SLOTS    "status|body" of GET /slots; FAKE_SLOTS_LATER the same after
//                 FAKE_SLOTS_AFTER polls
//   FAKE_CHAT_DELAY_MS  chat completions are answered after this long
//   FAKE_STALL    when set, chat completions are never answered
//   FAKE_RECORD   a file each request is appended to (head and body)
//   FAKE_EXIT_AFTER_MS  once listening, exits with status 4 after this long
//   FAKE_CHAT_TABLE  a file of "text<TAB>answer" lines: a plain chat completion is
//                 answered with the answer of the text that occurs last in the request
//                 (the line being translated comes after its context)
// Its first log line is "args:" and the arguments, one blank before each.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

bool write_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

void respond(int fd, const std::string& status, const std::string& type, const std::string& body) {
  write_all(fd, "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

// The answer of the table's text that occurs last in the request; "ok" when none does.
std::string answer_from(const std::string& table_path, const std::string& request) {
  std::string answer = "ok";
  std::size_t latest = 0;
  bool any = false;
  if (FILE* f = std::fopen(table_path.c_str(), "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
      std::string entry = line;
      while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r')) entry.pop_back();
      const std::size_t tab = entry.find('\t');
      if (tab == std::string::npos || tab == 0) continue;
      const std::size_t at = request.rfind(entry.substr(0, tab));
      if (at == std::string::npos || (any && at <= latest)) continue;
      any = true;
      latest = at;
      answer = entry.substr(tab + 1);
    }
    std::fclose(f);
  }
  return answer;
}

std::string status_line(const std::string& code) {
  if (code == "200") return "200 OK";
  if (code == "401") return "401 Unauthorized";
  if (code == "500") return "500 Internal Server Error";
  if (code == "503") return "503 Service Unavailable";
  return code + " Odd";
}

// "status|body"
void scripted(int fd, const std::string& spec, const std::string& fallback) {
  std::string s = spec.empty() ? fallback : spec;
  auto bar = s.find('|');
  respond(fd, status_line(s.substr(0, bar)), "application/json",
          bar == std::string::npos ? "" : s.substr(bar + 1));
}

std::atomic<int> slot_polls{0};

void serve(int fd) {
  std::string req;
  char buf[4096];
  std::size_t head_end;
  while ((head_end = req.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    req.append(buf, static_cast<std::size_t>(n));
  }
  std::size_t length = 0;
  if (auto at = req.find("Content-Length: "); at != std::string::npos) {
    length = std::stoul(req.substr(at + 16));
  }
  while (req.size() < head_end + 4 + length) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    req.append(buf, static_cast<std::size_t>(n));
  }
  if (auto path = env("FAKE_RECORD"); !path.empty()) {
    if (FILE* f = std::fopen(path.c_str(), "a")) {
      std::fprintf(f, "%s\n---\n", req.c_str());
      std::fclose(f);
    }
  }
  if (req.starts_with("GET /health")) {
    static std::atomic<int> polls{0};
    std::string later = env("FAKE_HEALTH_LATER");
    std::string code = ++polls > 1 && !later.empty() ? later : env("FAKE_HEALTH", "200");
    respond(fd, status_line(code), "application/json", "{\"status\":\"ok\"}");
  } else if (req.starts_with("GET /slots")) {
    ++slot_polls;
    int after = std::atoi(env("FAKE_SLOTS_AFTER", "1000000").c_str());
    scripted(fd, slot_polls > after ? env("FAKE_SLOTS_LATER") : env("FAKE_SLOTS"), "200|[]");
  } else if (req.starts_with("POST /v1/chat/completions")) {
    if (!env("FAKE_STALL").empty()) {
      std::this_thread::sleep_for(std::chrono::minutes(10));
      return;
    }
    if (auto ms = env("FAKE_CHAT_DELAY_MS"); !ms.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms.c_str())));
    }
    if (req.find("\"stream\":true") != std::string::npos) {
      if (auto s = env("FAKE_STREAM_STATUS"); !s.empty()) {
        respond(fd, status_line(s), "application/json", "{\"error\":1}");
      } else {
        std::string body = env("FAKE_STREAM");
        int gap = std::atoi(env("FAKE_STREAM_LINE_MS", "0").c_str());
        if (gap == 0) {
          respond(fd, "200 OK", "text/event-stream", body);
        } else {
          write_all(fd,
                    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                    "Connection: close\r\n\r\n");
          for (std::size_t pos = 0; pos < body.size();) {
            std::size_t nl = body.find('\n', pos);
            std::size_t end = nl == std::string::npos ? body.size() : nl + 1;
            if (!write_all(fd, body.substr(pos, end - pos))) break;
            pos = end;
            std::this_thread::sleep_for(std::chrono::milliseconds(gap));
          }
        }
      }
    } else if (auto table = env("FAKE_CHAT_TABLE"); !table.empty()) {
      respond(fd, "200 OK", "application/json",
              "{\"choices\":[{\"message\":{\"content\":\"" + answer_from(table, req) + "\"}}]}");
    } else {
      scripted(fd, env("FAKE_CHAT"), "200|{\"choices\":[{\"message\":{\"content\":\"ok\"}}]}");
    }
  } else {
    respond(fd, "404 Not Found", "text/plain", "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc == 2 && std::string(argv[1]) == "--list-devices") {
    std::fputs(env("FAKE_DEVICES").c_str(), stdout);
    return 0;
  }
  std::string args = "args:";
  for (int i = 1; i < argc; ++i) args += std::string(" ") + argv[i];
  std::fprintf(stderr, "%s\n", args.c_str());
  std::fputs(env("FAKE_LOG").c_str(), stderr);
  std::fflush(stderr);
  std::string mode = env("FAKE_MODE");
  if (mode == "exit") return 3;
  if (mode == "silent") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0) {
    std::perror("bind");
    return 1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  std::fprintf(stderr, "main: server is listening on http://127.0.0.1:%d - starting\n",
               ntohs(addr.sin_port));
  std::fflush(stderr);
  if (auto ms = env("FAKE_EXIT_AFTER_MS"); !ms.empty()) {
    std::thread([ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms.c_str())));
      std::_Exit(4);
    }).detach();
  }
  for (;;) {
    int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::thread([c] {
      serve(c);
      ::close(c);
    }).detach();
  }
}
