#include "lumra/testing/netns.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "lumra/testing/process.hpp"

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kNamespaces = "/var/run/netns";

std::string ip_tool() {
  auto p = find_program("ip");
  return p.empty() ? std::string("/usr/sbin/ip") : p.string();
}

void ip_in(const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> argv{ip_tool()};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions o;
  o.input = input;
  RunResult r = run(argv, o);
  if (!r.ok()) {
    std::string line;
    for (const auto& a : argv) line += a + ' ';
    throw std::runtime_error("netns: " + line + "failed: " + r.err);
  }
}

// "lumra-<pid>-<n>-s": namespaces of a test process that is gone are deleted.
void remove_leftovers() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(kNamespaces, ec)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with("lumra-")) continue;
    const auto dash = name.find('-', 6);
    if (dash == std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::atoi(name.substr(6, dash - 6).c_str()));
    if (pid == ::getpid()) continue;
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH)) {
      (void)run({ip_tool(), "netns", "delete", name});
    }
  }
}

// A process outside the test's tree that deletes the namespaces once the test is gone,
// however it ends (a crash, a time-out's kill): it waits for the end of a pipe whose
// writing end only the test holds. Returns that end, or -1 when no watcher could start.
int start_watcher(const std::string& a, const std::string& b) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const std::string ip = ip_tool();
  const std::string script =
      "read -r _; " + ip + " netns delete " + a + "; " + ip + " netns delete " + b;
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return -1;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here: the test may have other threads.
    if (::fork() != 0) ::_exit(0);
    ::setsid();
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(fds[0], 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close_range(3, ~0U, 0);
    ::execv("/bin/sh", const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return fds[1];
}

void enter(const std::string& ns) {
  const std::string path = (kNamespaces / ns).string();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("netns: cannot open " + path);
  const int rc = ::setns(fd, CLONE_NEWNET);
  ::close(fd);
  if (rc != 0) throw std::runtime_error("netns: cannot enter " + ns);
}

}  // namespace

NetRoom::NetRoom() : NetRoom(Options{}) {}

NetRoom::NetRoom(Options options) {
  static std::atomic<int> counter{0};
  remove_leftovers();
  const std::string stem = "lumra-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  server_ns_ = stem + "-s";
  client_ns_ = stem + "-c";
  const std::string tag =
      std::to_string(::getpid() % 1000000) + std::to_string(counter.load() % 10);
  server_if_ = "ls" + tag;
  client_if_ = "lc" + tag;
  const std::string& client_if = client_if_;
  watcher_ = start_watcher(server_ns_, client_ns_);
  try {
    ip_in({"netns", "add", server_ns_});
    ip_in({"netns", "add", client_ns_});
    ip_in({"link", "add", server_if_, "netns", server_ns_, "type", "veth", "peer", "name",
           client_if, "netns", client_ns_});
    std::string server_batch = "addr add 10.77.0.1/16 dev " + server_if_ + "\nlink set " +
                               server_if_ + " up\nlink set lo up\n";
    std::string client_batch = "addr add 10.77.0.2/16 dev " + client_if + "\n";
    client_ips_.push_back("10.77.0.2");
    for (int i = 1; i < options.client_addresses; ++i) {
      const std::string a =
          "10.77." + std::to_string(1 + (i - 1) / 250) + "." + std::to_string(1 + (i - 1) % 250);
      client_batch += "addr add " + a + "/16 dev " + client_if + "\n";
      client_ips_.push_back(a);
    }
    client_batch += "link set " + client_if + " up\nlink set lo up\n";
    ip_in({"-n", server_ns_, "-batch", "-"}, server_batch);
    ip_in({"-n", client_ns_, "-batch", "-"}, client_batch);
    if (options.default_route) {
      ip_in({"-n", server_ns_, "route", "add", "default", "via", "10.77.0.2"});
    }
  } catch (...) {
    (void)run({ip_tool(), "netns", "delete", server_ns_});
    (void)run({ip_tool(), "netns", "delete", client_ns_});
    if (watcher_ >= 0) ::close(watcher_);
    throw;
  }
}

NetRoom::~NetRoom() {
  (void)run({ip_tool(), "netns", "delete", server_ns_});
  (void)run({ip_tool(), "netns", "delete", client_ns_});
  if (watcher_ >= 0) ::close(watcher_);
}

bool NetRoom::available() {
  if (::geteuid() != 0 || find_program("ip").empty()) return false;
  static const bool works = [] {
    try {
      NetRoom probe;
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }();
  return works;
}

void NetRoom::ip(const std::string& ns, const std::vector<std::string>& args) {
  std::vector<std::string> all{"-n", ns};
  all.insert(all.end(), args.begin(), args.end());
  ip_in(all);
}

InNamespace::InNamespace(const std::string& ns) {
  home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (home_ < 0) throw std::runtime_error("netns: cannot keep the thread's own namespace");
  try {
    enter(ns);
  } catch (...) {
    ::close(home_);
    throw;
  }
}

InNamespace::~InNamespace() {
  (void)::setns(home_, CLONE_NEWNET);
  ::close(home_);
}

int connect_in(const std::string& ns, const std::string& ip, int port, const std::string& source) {
  int fd = -1;
  {
    InNamespace in(ns);
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  if (fd < 0) return -1;
  if (!source.empty()) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace lumra::testing
