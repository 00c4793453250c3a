#include "lumra/testing/netns.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "lumra/testing/eventually.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::testing {
namespace {

using namespace std::chrono_literals;

bool exists(const std::string& ns) { return std::filesystem::exists("/var/run/netns/" + ns); }

int listen_in(const std::string& ns, const std::string& ip) {
  InNamespace in(ns);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(4711);
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(NetRoom, JoinsTheTwoSidesAndLeavesNothingBehind) {
  if (!NetRoom::available()) GTEST_SKIP() << "needs root to make network namespaces";
  std::string server, client;
  {
    NetRoom room({.client_addresses = 3});
    server = room.server_ns();
    client = room.client_ns();
    EXPECT_EQ(room.client_ips(), (std::vector<std::string>{"10.77.0.2", "10.77.1.1", "10.77.1.2"}));
    const int listener = listen_in(server, room.server_ip());
    ASSERT_GE(listener, 0);
    for (const std::string& from : room.client_ips()) {
      const int fd = connect_in(client, room.server_ip(), 4711, from);
      EXPECT_GE(fd, 0) << from;
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      const int accepted = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &len);
      char seen[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &peer.sin_addr, seen, sizeof seen);
      EXPECT_EQ(std::string(seen), from);
      ::close(accepted);
      ::close(fd);
    }
    ::close(listener);
  }
  EXPECT_FALSE(exists(server));
  EXPECT_FALSE(exists(client));
}

// The other half of the next test: a process that holds a room and dies without cleaning.
TEST(NetRoom, HeldUntilKilled) {
  const char* out = std::getenv("LUMRA_NETROOM_NAMES");
  if (!out) GTEST_SKIP() << "run by KilledTestLeavesNoNamespace";
  NetRoom room;
  write_file(out, room.server_ns() + "\n" + room.client_ns() + "\n");
  ::raise(SIGKILL);
}

TEST(NetRoom, KilledTestLeavesNoNamespace) {
  if (!NetRoom::available()) GTEST_SKIP() << "needs root to make network namespaces";
  TempDir dir;
  const std::string names = (dir.path() / "names").string();
  ChildOptions o;
  o.env = {"LUMRA_NETROOM_NAMES=" + names};
  Child child = Child::start({std::filesystem::read_symlink("/proc/self/exe").string(),
                              "--gtest_filter=NetRoom.HeldUntilKilled"},
                             o);
  ASSERT_TRUE(child.wait_for(kPatience));
  EXPECT_EQ(child.term_signal(), SIGKILL);
  const std::string text = read_file(names);
  const auto nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  const std::string server = text.substr(0, nl);
  const std::string client = text.substr(nl + 1, text.size() - nl - 2);
  ASSERT_TRUE(server.starts_with("lumra-") && client.starts_with("lumra-")) << text;
  EXPECT_TRUE(eventually([&] { return !exists(server) && !exists(client); }));
}

}  // namespace
}  // namespace lumra::testing
