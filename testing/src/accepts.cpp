#include "lumra/testing/accepts.hpp"

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {

std::atomic<std::uint64_t> g_accepts{0};

using Accept4 = int (*)(int, sockaddr*, socklen_t*, int);

}  // namespace

// Counts every call and hands it on to the next definition: the C library's, or a
// sanitizer's in front of it.
extern "C" int accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
  static const auto next = reinterpret_cast<Accept4>(::dlsym(RTLD_NEXT, "accept4"));
  g_accepts.fetch_add(1);
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  return next(fd, address, length, flags);
}

namespace lumra::testing {

AcceptCount accepts_without_descriptors(
    const std::function<void(int listener, std::shared_ptr<std::atomic<bool>> stop)>& serve,
    std::chrono::milliseconds window) {
  AcceptCount out;
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    out.problem = "no listener on loopback";
    return out;
  }
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    out.problem = "no connection to the listener";
    return out;
  }
  // The lowest free descriptor becomes the limit: nothing new can be opened.
  const int spare = ::dup(listener);
  rlimit limit{};
  if (spare < 0 || ::close(spare) != 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    out.problem = "the descriptor limit cannot be read";
    return out;
  }
  limit.rlim_cur = static_cast<rlim_t>(spare);
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    out.problem = "the descriptor limit cannot be lowered";
    return out;
  }
  sockaddr_storage from{};
  socklen_t from_length = sizeof from;
  if (::accept4(listener, reinterpret_cast<sockaddr*>(&from), &from_length, SOCK_CLOEXEC) >= 0 ||
      errno != EMFILE) {
    out.problem = "accepting did not run out of descriptors";
    return out;
  }

  auto stop = std::make_shared<std::atomic<bool>>(false);
  const std::uint64_t before = g_accepts.load();
  const auto begun = std::chrono::steady_clock::now();
  {
    std::jthread stopper([stop, window] {
      std::this_thread::sleep_for(window);
      stop->store(true);
    });
    serve(listener, stop);
  }
  out.took = std::chrono::steady_clock::now() - begun;
  out.accepts = g_accepts.load() - before;
  return out;
}

}  // namespace lumra::testing
