#include "os/instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "lumra/testing/env.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/testing/webview/fake.hpp"
#include "settings/queries.hpp"

namespace lumra::os::instance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

settings::Settings ready_settings(const testing::TempDir& dir) {
  settings::Settings s;
  testing::write_file(dir / "asr", "x");
  testing::write_file(dir / "server", "x");
  testing::write_file(dir / "model", "x");
  s.asr_model = (dir / "asr").string();
  s.llama_server = (dir / "server").string();
  s.translation_model = (dir / "model").string();
  s.notice_accepted = 4;
  s.adult_confirmed = true;
  return s;
}

TEST(Instance, TheWindowThatFitsTheState) {
  testing::TempDir dir;
  settings::Settings done = ready_settings(dir);
  ASSERT_TRUE(settings::ready(done));
  settings::Settings room = done;
  room.mode = "room";
  room.room_view = true;
  settings::Settings talk = room;
  talk.profile = "talk";
  settings::Settings face = done;
  face.mode = "room";
  struct Case {
    const settings::Settings* s;
    bool unreadable, running, one_on_one;
    const char* label;
  };
  settings::Settings fresh;
  for (const Case& c : {
           Case{&fresh, false, true, false, "setup"},
           Case{&done, true, false, false, "setup"},
           Case{&done, false, false, false, "start"},
           Case{&done, false, true, false, "captions"},
           Case{&room, false, true, false, "room"},
           Case{&talk, false, true, false, "captions"},
           Case{&face, false, true, false, "captions"},
           Case{&face, false, true, true, "room"},
       }) {
    EXPECT_EQ(window_for(*c.s, c.unreadable, c.running, c.one_on_one), c.label);
  }
}

TEST(Instance, SecondLaunchOpensItAndReportsIgnoredArguments) {
  platform::webview::FakeApp app;
  std::vector<std::string> opened;
  Running r;
  r.app = &app;
  r.settings = [] { return settings::Settings{}; };
  r.open = [&](const std::string& label) -> std::expected<void, Error> {
    opened.push_back(label);
    return std::unexpected(Error("no display"));
  };
  ::testing::internal::CaptureStderr();
  second_launch(r, {"/usr/bin/lumra", "file.srt", "--x"});
  app.drain();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "second launch: ignored 2 argument(s)\nsecond launch: could not show setup: no display\n");
  EXPECT_EQ(opened, std::vector<std::string>{"setup"});
  ::testing::internal::CaptureStderr();
  r.open = [&](const std::string&) -> std::expected<void, Error> { return {}; };
  second_launch(r, {"/usr/bin/lumra"});
  app.drain();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(Instance, LeftOutForNamedSettingsOrPreview) {
  testing::TempDir rt;
  testing::ScopedEnv run("XDG_RUNTIME_DIR", rt.path().c_str());
  testing::ScopedEnv preview("LUMRA_PREVIEW", nullptr);
  {
    testing::ScopedEnv config("LUMRA_CONFIG", "");
    EXPECT_EQ(plugin(false), nullptr);
  }
  testing::ScopedEnv config("LUMRA_CONFIG", nullptr);
  EXPECT_EQ(plugin(true), nullptr);
  {
    testing::ScopedEnv on("LUMRA_PREVIEW", "1");
    EXPECT_EQ(plugin(false), nullptr);
  }
  {
    testing::ScopedEnv off("LUMRA_PREVIEW", " false ");
    EXPECT_NE(plugin(false), nullptr);
  }
  auto p = plugin(false);
  ASSERT_NE(p, nullptr);
  struct stat st {};
  ASSERT_EQ(::stat(p->dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder someone opened to others is not used.
  ::chmod(p->dir().c_str(), 0755);
  EXPECT_EQ(plugin(false), nullptr);
}

TEST(Instance, ALaterLaunchHandsOverAndEnds) {
  testing::TempDir rt;
  std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + rt.path().string()};
  // The children inherit these as unset.
  testing::ScopedEnv config("LUMRA_CONFIG", nullptr);
  testing::ScopedEnv preview("LUMRA_PREVIEW", nullptr);
  testing::TempDir out;
  testing::ChildOptions o;
  o.env = env;
  o.stdout_path = out / "first";
  auto first = testing::Child::start({LUMRA_OS_CRASHER, rt.path().string(), "instance"}, o);
  for (int i = 0; i < 3000; ++i) {
    if (testing::read_file(out / "first").find("first") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(testing::read_file(out / "first").find("first"), std::string::npos);
  testing::RunOptions ro;
  ro.env = env;
  auto second = testing::run({LUMRA_OS_CRASHER, rt.path().string(), "instance", "notes.txt"}, ro);
  EXPECT_EQ(second.exit_code, kHandedOverStatus) << second.err;
  EXPECT_EQ(second.out.find("first"), std::string::npos) << "the second took the lock";
  EXPECT_EQ(first.wait_for(1min), 0);
  EXPECT_NE(testing::read_file(out / "first").find("second: 4 args, last notes.txt"), std::string::npos);
  // With a named settings file both run on their own.
  ro.env.push_back("LUMRA_CONFIG=/tmp/elsewhere.json");
  auto named = testing::run({LUMRA_OS_CRASHER, rt.path().string(), "instance"}, ro);
  EXPECT_EQ(named.out, "no plugin\n");
}

// A connection to the running instance's socket that sends `bytes` and then nothing.
int idle_peer(const fs::path& dir, std::string_view bytes = {}) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (dir / "instance.sock").string();
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  if (!bytes.empty()) (void)::write(fd, bytes.data(), bytes.size());
  return fd;
}

TEST(Instance, IdleConnectionsNeverKeepALaterLaunchFromBeingHeard) {
  testing::TempDir rt;
  Plugin first(rt.path());
  std::atomic<int> heard = 0;
  ASSERT_EQ(first.start({{"lumra"}, "/"}, [&](Launch) { ++heard; }), Plugin::Outcome::First);
  // More than the listener keeps at once: silent ones, and ones that stop halfway.
  std::vector<int> idle;
  for (int i = 0; i < 24; ++i) {
    idle.push_back(idle_peer(rt.path(), i % 2 ? R"({"args": ["lumra")" : ""));
    ASSERT_GE(idle.back(), 0);
  }
  for (int launch = 0; launch < 3; ++launch) {
    Plugin later(rt.path());
    EXPECT_EQ(later.start({{"lumra"}, "/"}, {}), Plugin::Outcome::HandedOver) << launch;
  }
  EXPECT_TRUE(testing::eventually([&] { return heard == 3; }));
  // Each idle one is let go in the end, unanswered.
  for (int fd : idle) {
    char buf[8];
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, static_cast<int>(testing::kPatience.count())), 1);
    EXPECT_EQ(::read(fd, buf, sizeof buf), 0);
    ::close(fd);
  }
}

TEST(Instance, RandomPeersNeverBreakTheListener) {
  testing::TempDir rt;
  Plugin first(rt.path());
  std::atomic<int> heard = 0;
  ASSERT_EQ(first.start({{"lumra"}, "/"}, [&](Launch) { ++heard; }), Plugin::Outcome::First);
  const std::string request = R"({"args": ["lumra", "x"], "cwd": "/"})";
  std::mt19937 rng(19);
  for (int i = 0; i < 200; ++i) {
    std::string bytes = request.substr(0, rng() % (request.size() + 1));
    for (int e = 0; e < 3; ++e)
      if (!bytes.empty()) bytes[rng() % bytes.size()] = static_cast<char>(rng());
    const int fd = idle_peer(rt.path(), bytes);
    ASSERT_GE(fd, 0);
    if (rng() % 2) ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
  Plugin later(rt.path());
  EXPECT_EQ(later.start({{"lumra"}, "/"}, {}), Plugin::Outcome::HandedOver);
  EXPECT_TRUE(testing::eventually([&] { return heard >= 1; }));
}

TEST(Instance, OnlyWellFormedLaunchesAreHeard) {
  testing::TempDir rt;
  Plugin first(rt.path());
  std::mutex mu;
  std::vector<Launch> heard;
  ASSERT_EQ(first.start({{"lumra"}, "/"}, [&](Launch l) {
              std::lock_guard lk(mu);
              heard.push_back(std::move(l));
            }),
            Plugin::Outcome::First);
  Plugin second(rt.path());
  EXPECT_EQ(second.start({{"lumra", std::string(100000, 'a')}, "/home"}, {}), Plugin::Outcome::HandedOver);
  // Garbage on the socket is dropped without an answer.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (rt / "instance.sock").string();
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  (void)::write(fd, "{not json", 9);
  ::shutdown(fd, SHUT_WR);
  char buf[8];
  EXPECT_EQ(::read(fd, buf, sizeof buf), 0);
  ::close(fd);
  std::lock_guard lk(mu);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].args[1].size(), 100000u);
  EXPECT_EQ(heard[0].cwd, "/home");
}

}  // namespace
}  // namespace lumra::os::instance
