#include "lumra/platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>

#include "lumra/testing/temp_dir.hpp"

namespace fs = std::filesystem;

namespace lumra::platform {
namespace {

using namespace std::chrono_literals;

// What the first instance heard, awaited with a generous bound.
class Heard {
 public:
  LaunchHandler handler() {
    return [this](Launch l) {
      std::lock_guard lk(mu_);
      launches_.push_back(std::move(l));
      cv_.notify_all();
    };
  }
  std::vector<Launch> wait_for(std::size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, 60s, [&] { return launches_.size() >= n; });
    return launches_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Launch> launches_;
};

std::unique_ptr<SingleInstance> first(const fs::path& dir, Heard& heard) {
  auto c = SingleInstance::claim("lumra", {{"lumra"}, "/"}, heard.handler(), dir);
  if (!c || !std::holds_alternative<std::unique_ptr<SingleInstance>>(*c)) return nullptr;
  return std::move(std::get<std::unique_ptr<SingleInstance>>(*c));
}

bool hands_over(const fs::path& dir, const Launch& self) {
  auto c = SingleInstance::claim("lumra", self, {}, dir);
  return c && std::holds_alternative<SingleInstance::HandedOver>(*c);
}

// Sends raw bytes to the socket as a later start would, and closes.
void send_raw(const fs::path& sock, std::string_view bytes) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char c;
    (void)!::read(fd, &c, 1);
  }
  ::close(fd);
}

TEST(SingleInstance, ALaterStartHandsItsArgumentsToTheFirstAndTheLockGoesWithIt) {
  const testing::TempDir dir("lumra-instance");
  Heard heard;
  auto one = first(dir.path(), heard);
  ASSERT_TRUE(one);
  const Launch second{{"/usr/bin/lumra", "--x", "a file.txt"}, "/home/ann/work"};
  EXPECT_TRUE(hands_over(dir.path(), second));
  EXPECT_TRUE(hands_over(dir.path(), {{"lumra"}, "/"}));
  auto got = heard.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], second);

  one.reset();
  EXPECT_FALSE(fs::exists(dir / "lumra.sock"));
  Heard again;
  auto next = first(dir.path(), again);
  EXPECT_TRUE(next) << "the lock outlived its instance";
}

TEST(SingleInstance, AFolderOpenToOthersIsRefused) {
  const testing::TempDir dir("lumra-instance");
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  auto c = SingleInstance::claim("lumra", {{"lumra"}, "/"}, {}, dir.path());
  EXPECT_FALSE(c.has_value());
}

TEST(SingleInstance, MalformedMessagesAreDroppedAndTheListenerGoesOn) {
  const testing::TempDir dir("lumra-instance");
  Heard heard;
  auto one = first(dir.path(), heard);
  ASSERT_TRUE(one);
  std::mt19937 rng(38);
  for (int i = 0; i < 40; ++i) {
    std::string junk(rng() % 300, '\0');
    for (char& ch : junk) ch = static_cast<char>(rng());
    send_raw(one->socket_path(), junk);
  }
  for (std::string_view bad : {"{}", R"({"args":"x","cwd":"/"})", R"({"args":[1],"cwd":"/"})",
                               R"({"args":[],"cwd":"/"} trailing)", "[]"}) {
    send_raw(one->socket_path(), bad);
  }
  // A long command line still arrives whole.
  Launch big{{"lumra", std::string(100'000, 'a')}, "/"};
  EXPECT_TRUE(hands_over(dir.path(), big));
  auto got = heard.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], big);
}

TEST(SingleInstance, TheLaunchMessageReadsBack) {
  Launch l{{"lumra", "ünï", "\"quoted\""}, "/a b"};
  EXPECT_EQ(read_launch(launch_message(l)), l);
  EXPECT_FALSE(read_launch(""));
  EXPECT_FALSE(read_launch(R"({"args":[],"cwd":"/","args":[]})"));
}

}  // namespace
}  // namespace lumra::platform
