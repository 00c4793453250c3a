// Two devices on a private network of the test's own: the first serves its phone server,
// the second links to it from the link the first shows. The second's microphone reaches
// the first's session, the first's captions reach the second's windows, and a first that
// drops off the network is reported and comes back.

#include <gtest/gtest.h>

#include <csignal>

#include <cmath>
#include <mutex>
#include <numbers>

#include "lumra/testing/eventually.hpp"
#include "lumra/testing/netns.hpp"
#include "phones/connection.hpp"
#include "phones/phones.hpp"

namespace lumra::phones {
namespace {

using namespace std::chrono_literals;

// A spoken-level tone, 20 ms a frame as a capture would give it.
class Voice final : public FrameSource {
 public:
  std::optional<std::vector<float>> frame(std::chrono::milliseconds) override {
    std::this_thread::sleep_for(20ms);
    std::vector<float> f(512);
    for (float& x : f)
      x = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 220 * (n_++) / 16000.0));
    return f;
  }

 private:
  std::uint64_t n_ = 0;
};

struct Windows {
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;
  void shown(const std::string& event, const Json& payload) {
    std::lock_guard lock(mutex);
    events.emplace_back(event, payload);
  }
  std::vector<Json> engine() {
    std::lock_guard lock(mutex);
    std::vector<Json> out;
    for (const auto& [e, p] : events)
      if (e == "engine") out.push_back(p);
    return out;
  }
  bool saw(const Json& wanted) {
    for (const Json& e : engine())
      if (e == wanted) return true;
    return false;
  }
  std::size_t count(const Json& wanted) {
    std::size_t n = 0;
    for (const Json& e : engine()) n += e == wanted;
    return n;
  }
};

TEST(ComputerLink, ADeviceCaptionsThroughAComputerAndFallsBackWhenItIsAway) {
  // As in the program, which ignores SIGPIPE at its start: the server's connection
  // threads write to a device that went away while its network was down.
  std::signal(SIGPIPE, SIG_IGN);
  if (!testing::NetRoom::available()) GTEST_SKIP() << "needs root to make network namespaces";
  testing::NetRoom room;
  std::unique_ptr<Phones> computer;
  Json view;
  {
    testing::InNamespace in(room.server_ns());
    computer = std::make_unique<Phones>();
    auto started = computer->start(StartSettings{"meeting", false, false, "dark", "en", "ko"},
                                   Json{{"lang", "en"}});
    ASSERT_TRUE(started) << started.error();
    view = *started;
  }
  std::string link =
      view["address_url"].get<std::string>() + "#k=" + view["pin"].get<std::string>();
  ASSERT_TRUE(link.starts_with("https://" + room.server_ip() + ":")) << link;
  const std::string pc = computer->shared()->pc;

  Windows windows;
  // A device reading Korean with a running session, speaking into its microphone.
  struct Device final : Connection::Surroundings {
    explicit Device(Windows& windows) : windows(windows) {}
    std::string reading_language() override { return "ko"; }
    void emit(const std::string& event, const Json& payload) override {
      windows.shown(event, payload);
    }
    bool session_running() override { return true; }
    std::unique_ptr<FrameSource> microphone() override { return std::make_unique<Voice>(); }
    Windows& windows;
  };
  auto phone = std::make_unique<Connection>(std::make_shared<Device>(windows));
  {
    testing::InNamespace in(room.client_ns());
    ASSERT_TRUE(phone->connect(std::string_view(link)));
  }
  const Json connected{{"kind", "notice"}, {"notice", "connected"}, {"pc", pc}};
  ASSERT_TRUE(testing::eventually([&] { return windows.saw(connected); }));
  ASSERT_TRUE(testing::eventually([&] { return computer->status()["phones"].size() == 1; }));
  EXPECT_EQ(computer->status()["phones"][0]["lang"], "ko");

  // The device's voice goes through the computer's floor into its session's input.
  auto queue = computer->shared()->feed->queue();
  EXPECT_TRUE(testing::eventually([&] {
    std::lock_guard lock(queue->mutex);
    return queue->samples.size() > 16000;
  })) << "the device's microphone did not reach the computer's session";

  Json line{{"kind", "line"},         {"id", 1},
            {"speaker", 1},           {"source", "Hello <b>room</b>"},
            {"target", "안녕하세요"}, {"lang", {{"source", "en"}, {"target", "ko"}}}};
  computer->feed_event(line, false, queue.get());
  EXPECT_TRUE(testing::eventually([&] {
    for (const Json& e : windows.engine())
      if (e.value("kind", "") == "line" && e.value("source", "") == "Hello <b>room</b>")
        return e["run"] == "pc";
    return false;
  })) << "the computer's line did not reach the device's windows";

  // The computer drops off the network, then comes back.
  const Json dropped{{"kind", "notice"}, {"notice", "connected-dropped"}, {"pc", pc}};
  testing::NetRoom::ip(room.server_ns(), {"link", "set", "dev", room.server_interface(), "down"});
  EXPECT_TRUE(testing::eventually([&] { return windows.saw(dropped); }));
  EXPECT_EQ(phone->status(), (Json{{"pc", pc}, {"state", "dropped"}}));
  testing::NetRoom::ip(room.server_ns(), {"link", "set", "dev", room.server_interface(), "up"});
  EXPECT_TRUE(testing::eventually([&] { return windows.count(connected) == 2; }));
  EXPECT_EQ(phone->status(), (Json{{"pc", pc}, {"state", "connected"}}));

  {
    testing::InNamespace in(room.client_ns());  // the leave is sent from a thread started here
    phone->leave(LeaveReason::Disconnect);
  }
  EXPECT_TRUE(testing::eventually([&] { return computer->status()["phones"].empty(); }))
      << "the leave reaches the computer";
  phone.reset();
  computer->stop();
}

}  // namespace
}  // namespace lumra::phones
