// Connected mode over a fake device: whose captions the windows see, when the own session
// pauses, what the microphone sends, and the events of connecting, dropping and leaving.

#include "phones/connection.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "fake_computer.hpp"
#include "lumra/testing/eventually.hpp"

namespace lumra::phones {
namespace {

using namespace std::chrono_literals;
using namespace link::testing_pc;

// A microphone that hands out a frame every 5 ms.
class Tone final : public FrameSource {
 public:
  std::optional<std::vector<float>> frame(std::chrono::milliseconds) override {
    std::this_thread::sleep_for(5ms);
    return std::vector<float>(512, 0.25f);
  }
};

struct FakeDevice {
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> emitted;
  std::vector<std::string> calls;
  std::atomic<bool> running{true};
  std::atomic<bool> paused{false};
  std::atomic<bool> connected{false};
  std::atomic<int> microphones{0};

  void note(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  std::shared_ptr<Connection::Surroundings> make() {
    struct Around final : Connection::Surroundings {
      explicit Around(FakeDevice& d) : d(d) {}
      std::string reading_language() override { return "ko"; }
      void emit(const std::string& event, const Json& payload) override {
        std::lock_guard lock(d.mutex);
        d.emitted.emplace_back(event, payload);
      }
      bool session_running() override { return d.running.load(); }
      void start_meeting() override { d.note("start meeting"); }
      void set_connected(bool on) override { d.connected.store(on); }
      bool user_paused() override { return d.paused.load(); }
      void pause_session(bool on) override { d.note(on ? "pause" : "resume"); }
      std::unique_ptr<FrameSource> microphone() override {
        ++d.microphones;
        return std::make_unique<Tone>();
      }
      FakeDevice& d;
    };
    return std::make_shared<Around>(*this);
  }
  std::vector<Json> on(const std::string& event) {
    std::lock_guard lock(mutex);
    std::vector<Json> out;
    for (const auto& [e, p] : emitted)
      if (e == event) out.push_back(p);
    return out;
  }
  std::vector<std::string> said() {
    std::lock_guard lock(mutex);
    return calls;
  }
  void forget() {
    std::lock_guard lock(mutex);
    emitted.clear();
    calls.clear();
  }
};

Json notice(const char* code, const char* pc) {
  return Json{{"kind", "notice"}, {"notice", code}, {"pc", pc}};
}

TEST(ConnectionSwitch, StepsOfEachChange) {
  Switch s;
  EXPECT_TRUE(s.fall_back().empty()) << "nothing was shown yet";
  auto in = s.through();
  ASSERT_EQ(in.size(), 3u);
  EXPECT_EQ(in[0].kind, Step::Kind::Hold);
  EXPECT_TRUE(in[0].on);
  EXPECT_EQ(in[1].kind, Step::Kind::Microphone);
  EXPECT_TRUE(in[1].on);
  EXPECT_EQ(in[2].object, notice("connected", ""));
  EXPECT_TRUE(s.through().empty()) << "already connected";
  s.open_line = 9;
  auto out = s.fall_back();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].kind, Step::Kind::Microphone);
  EXPECT_FALSE(out[0].on);
  EXPECT_EQ(out[1].kind, Step::Kind::Hold);
  EXPECT_FALSE(out[1].on);
  EXPECT_EQ(out[2].object, (Json{{"id", 9}, {"kind", "discard"}, {"run", "pc"}}));
  EXPECT_FALSE(s.open_line);
  EXPECT_EQ(s.state, Switch::State::Connected) << "the caller sets the state";
}

class Applying : public ::testing::Test {
 protected:
  FakeDevice device_;
  Connection connection_{device_.make()};
  std::shared_ptr<base::Poisonable<Inner>> inner_ = std::make_shared<base::Poisonable<Inner>>();

  void apply(link::Update u) { connection_.apply(inner_, std::move(u)); }
  Json event(const char* kind, int id) { return Json{{"kind", kind}, {"id", id}, {"run", "own"}}; }
};

TEST_F(Applying, TheComputersCaptionsStandInForTheOwnAndFallBack) {
  apply(link::update::Event{event("line", 1)});
  EXPECT_TRUE(device_.on("engine").empty()) << "not shown before the computer answers";

  apply(link::update::Joined{"Desk", 3});
  EXPECT_TRUE(device_.connected.load());
  EXPECT_EQ(device_.said(), std::vector<std::string>{"pause"});
  EXPECT_EQ(device_.on("engine"), std::vector<Json>{notice("connected", "Desk")});
  EXPECT_EQ(device_.on("connection"),
            std::vector<Json>{(Json{{"pc", "Desk"}, {"state", "connected"}})});
  EXPECT_TRUE(testing::eventually([&] { return device_.microphones.load() == 1; }));

  device_.forget();
  apply(link::update::Event{event("draft", 4)});
  apply(link::update::Event{Json::array({1})});
  apply(link::update::Event{Json{{"kind", "notice"}, {"notice", "x"}}});
  auto shown = device_.on("engine");
  ASSERT_EQ(shown.size(), 2u) << "only objects are shown";
  EXPECT_EQ(shown[0], (Json{{"kind", "draft"}, {"id", 4}, {"run", "pc"}}));
  EXPECT_EQ(shown[1]["run"], "pc");

  device_.forget();
  apply(link::update::Lost{});
  EXPECT_FALSE(device_.connected.load());
  EXPECT_EQ(device_.said(), std::vector<std::string>{"resume"});
  EXPECT_EQ(device_.on("engine"),
            (std::vector<Json>{Json{{"id", 4}, {"kind", "discard"}, {"run", "pc"}},
                               notice("connected-dropped", "Desk")}));
  EXPECT_EQ(device_.on("connection"),
            std::vector<Json>{(Json{{"pc", "Desk"}, {"state", "dropped"}})});

  device_.forget();
  apply(link::update::Event{event("line", 5)});
  EXPECT_TRUE(device_.on("engine").empty()) << "not shown while dropped";
  apply(link::update::Back{});
  apply(link::update::Event{event("line", 5)});
  EXPECT_EQ(device_.on("engine").size(), 2u);
  EXPECT_TRUE(testing::eventually([&] { return device_.microphones.load() == 2; }));

  // A join again after a refused token: a new name, no notice.
  device_.forget();
  apply(link::update::Joined{"Desk 2", 4});
  EXPECT_TRUE(device_.on("engine").empty());
  EXPECT_EQ(device_.on("connection"),
            std::vector<Json>{(Json{{"pc", "Desk 2"}, {"state", "connected"}})});
}

TEST(ConnectionLines, TheOpenLineFollowsDraftsAndLines) {
  auto ev = [](const char* kind, Json id) { return Json{{"kind", kind}, {"id", std::move(id)}}; };
  struct Case {
    std::vector<Json> events;
    std::optional<int> discarded;  // on the loss that follows
  } cases[] = {
      {{ev("partial", 2)}, 2},
      {{ev("draft", 2), ev("draft", 3)}, 3},
      {{ev("draft", 2), ev("line", 3)}, 2},  // another line leaves 2 open
      {{ev("draft", 2), ev("line", 2)}, {}},
      {{ev("draft", 2), ev("discard", 2)}, {}},
      {{ev("draft", -1)}, {}},
      {{ev("draft", "2")}, {}},
      {{Json{{"kind", "draft"}}}, {}},
  };
  for (const auto& c : cases) {
    FakeDevice device;
    Connection connection(device.make());
    auto inner = std::make_shared<base::Poisonable<Inner>>();
    connection.apply(inner, link::update::Joined{"", 1});
    for (const Json& e : c.events) connection.apply(inner, link::update::Event{e});
    device.forget();
    connection.apply(inner, link::update::Lost{});
    std::optional<int> discarded;
    for (const Json& e : device.on("engine"))
      if (e["kind"] == "discard") discarded = e["id"].get<int>();
    EXPECT_EQ(discarded, c.discarded) << Json(c.events).dump();
  }
}

TEST_F(Applying, AnEndedLinkFallsBackAndSaysItEnded) {
  apply(link::update::Joined{"Desk", 1});
  apply(link::update::Event{event("draft", 2)});
  device_.forget();
  apply(link::update::Ended{link::LinkError{link::LinkError::Kind::NotFound, {}}});
  EXPECT_EQ(device_.on("engine"),
            (std::vector<Json>{Json{{"id", 2}, {"kind", "discard"}, {"run", "pc"}},
                               notice("connected-ended", "Desk")}))
      << "the error itself is not shown";
  EXPECT_FALSE(device_.connected.load());
  EXPECT_EQ(device_.said(), std::vector<std::string>{"resume"});
  EXPECT_TRUE(device_.on("connection").empty()) << "the leave that follows says it";
}

TEST(Connection, ConnectsReplacesAndLeaves) {
  FakeDevice device;
  device.running.store(false);
  Connection connection(device.make());
  EXPECT_FALSE(connection.status());
  EXPECT_EQ(connection.connect(std::string_view("https://127.0.0.1:1/x")),
            std::unexpected(std::string("not-a-link")));
  EXPECT_TRUE(device.on("connection").empty());

  const std::string link =
      "https://10.255.255.1:9/0123456789abcdef0123456789abcdef#k=" + std::string(43, 'A');
  ASSERT_TRUE(connection.connect(std::string_view(link)));
  EXPECT_EQ(device.said(), std::vector<std::string>{"start meeting"});
  Json connecting{{"pc", ""}, {"state", "connecting"}};
  EXPECT_EQ(connection.status(), connecting);
  EXPECT_EQ(connection.connect(std::string_view("nonsense")),
            std::unexpected(std::string("not-a-link")));
  EXPECT_EQ(connection.status(), connecting) << "a bad link leaves the current one";

  ASSERT_TRUE(connection.connect(std::string_view(link)));
  EXPECT_EQ(device.on("connection"), (std::vector<Json>{connecting, connecting}))
      << "a replaced link says nothing of its end";
  EXPECT_TRUE(device.on("engine").empty());

  connection.leave(LeaveReason::Disconnect);
  EXPECT_FALSE(connection.status());
  EXPECT_EQ(device.on("connection").back(), nullptr);
  EXPECT_TRUE(device.on("engine").empty()) << "never connected: no ended notice";
  auto calls = device.on("connection").size();
  connection.leave(LeaveReason::Disconnect);
  EXPECT_EQ(device.on("connection").size(), calls) << "not linked: nothing happens";
}

// The device linked to a computer of the test's own on the loopback address.
class Linked : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(connection_.connect(pc_.target()));
    // The event, which comes after the status changed.
    ASSERT_TRUE(testing::eventually([&] {
      auto seen = device_.on("connection");
      return !seen.empty() && seen.back() == Json{{"pc", "Desk"}, {"state", "connected"}};
    }));
  }
  std::size_t audio_posts() { return pc_.count("audio"); }

  Room room_;
  Computer pc_{[this](const Seen& s) { return room_.answer(s); }};
  FakeDevice device_;
  Connection connection_{device_.make()};
};

TEST_F(Linked, DisconnectingEndsTheMicrophoneAndResumesTheOwnSession) {
  EXPECT_EQ(connection_.status(), (Json{{"pc", "Desk"}, {"state", "connected"}}));
  EXPECT_TRUE(pc_.seen().front().query == "lang=ko");
  ASSERT_TRUE(testing::eventually([&] { return audio_posts() >= 2; })) << "the microphone streams";
  device_.paused.store(true);
  device_.forget();
  connection_.leave(LeaveReason::Disconnect);
  EXPECT_EQ(device_.said(), std::vector<std::string>{"pause"}) << "the user's own pause stays";
  EXPECT_EQ(device_.on("engine"), std::vector<Json>{notice("connected-ended", "Desk")});
  EXPECT_EQ(device_.on("connection"), std::vector<Json>{nullptr});
  EXPECT_FALSE(device_.connected.load());
  ASSERT_TRUE(testing::eventually([&] { return pc_.count("leave") == 1; }));
  auto posts = audio_posts();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(audio_posts(), posts);
}

TEST_F(Linked, StoppingListeningLeavesWithoutTouchingTheSession) {
  device_.forget();
  connection_.leave(LeaveReason::StopListening);
  EXPECT_TRUE(device_.said().empty());
  EXPECT_TRUE(device_.on("engine").empty());
  EXPECT_EQ(device_.on("connection"), std::vector<Json>{nullptr});
}

TEST_F(Linked, WhileTheUserPausesNoFrameIsSent) {
  ASSERT_TRUE(testing::eventually([&] { return audio_posts() >= 1; }));
  device_.paused.store(true);
  std::this_thread::sleep_for(600ms);  // what was buffered before goes out
  auto posts = audio_posts();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(audio_posts(), posts);
  device_.paused.store(false);
  EXPECT_TRUE(testing::eventually([&] { return audio_posts() > posts; }));
}

TEST_F(Linked, AComputerThatStopsSharingEndsTheLinkWithTwoEndedNotices) {
  device_.forget();
  {
    std::lock_guard lock(room_.mutex);
    room_.events = [](const Seen&, int) { return Reply{http(404, "Not found")}; };
  }
  ASSERT_TRUE(testing::eventually([&] { return !connection_.status(); }));
  ASSERT_TRUE(testing::eventually([&] { return device_.on("connection").size() == 1; }));
  EXPECT_EQ(device_.on("engine"), (std::vector<Json>{notice("connected-ended", "Desk"),
                                                     notice("connected-ended", "Desk")}));
  EXPECT_EQ(device_.on("connection"), std::vector<Json>{nullptr});
}

}  // namespace
}  // namespace lumra::phones
