#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "lumra/cloud/routes.hpp"
#include "lumra/engine/orchestrate/cloud.hpp"
#include "lumra/testing/cloud_chat_fake.hpp"
#include "lumra/translate/translator/condensed.hpp"
#include "orchestrate_support.hpp"

namespace lumra::engine::orchestrate::test {
namespace {

namespace lc = lumra::cloud;
using testing::ChatReply;
using testing::ChatService;
using testing::gemini_answer;
using testing::gemini_sse_line;

// Grants for the token-granted client, always the same.
class Grants final : public lc::tokens::Tokens {
 public:
  explicit Grants(std::string endpoint) : endpoint_(std::move(endpoint)) {}
  std::string describe() const override { return "test grants"; }
  std::expected<lc::tokens::Grant, lc::tokens::Error> grant() override {
    std::lock_guard lock(mutex_);
    ++asked_;
    lc::tokens::Grant g;
    g.token = "tok";
    g.model = "m-lite";
    g.endpoint = endpoint_;
    g.seconds = 3600;
    return g;
  }

 private:
  std::mutex mutex_;
  std::string endpoint_;
  int asked_ = 0;
};

cloud::SignIn grants_at(std::string endpoint) {
  return [endpoint](const core::CloudSignIn&) -> std::shared_ptr<lc::tokens::Tokens> {
    return std::make_shared<Grants>(endpoint);
  };
}

struct Events {
  core::EventSender sender;
  base::Receiver<core::Event> receiver;
  Events() {
    auto [s, r] = base::unbounded<core::Event>();
    sender = std::move(s);
    receiver = std::move(r);
  }
  std::vector<core::Event> drain() {
    std::vector<core::Event> out;
    while (auto e = receiver.try_recv()) out.push_back(std::move(*e));
    return out;
  }
};

// A translator over a cloud-first backend built from these settings, its local server
// answering "Hola".
struct Rig {
  ChatService svc{false};
  ChatService service{false};  // the sign-in service, which serves the route table
  FakeChat local = table_chat({});
  Events events;
  base::ManualClock clock;

  std::unique_ptr<Translator> translator(const std::optional<core::CloudSettings>& settings,
                                         std::string_view pair = "en-es") {
    ServerBox server = std::make_shared<FakeServer>(local);
    auto backend = cloud::model(server, settings, events.sender,
                                grants_at(svc.url() + "/v1/models/m//"), clock);
    return std::make_unique<Translator>(std::make_shared<Backend>(server, std::move(backend)),
                                        *tr::pack(pair));
  }
  core::CloudSettings with_key(bool refine) {
    core::CloudSettings s;
    s.api_key = "  KEY  ";
    s.base_url = svc.url() + "//";
    s.refine = refine;
    return s;
  }
  core::CloudSettings signed_in() {
    core::CloudSettings s;
    s.api_key = " ";
    s.sign_in = core::CloudSignIn{service.url()};
    return s;
  }
};

const std::vector<tr::Message> kAsk{tr::Message::system("Translate."), tr::Message::user("Hello.")};

TEST(CloudSetUp, EachKindOfSettingsGivesItsBackendRefinerAndStrongerModel) {
  struct Case {
    const char* name;
    int settings;  // 0 none, 1 key, 2 key with the stronger model, 3 sign-in, 4 blank key
    bool remote, vertex, routes, streams, refiner;
    // Whether a retranslation may use a stronger model, by the line's route.
    bool device, fallback, cloud, refined;
  };
  const Case cases[] = {
      {"no cloud", 0, false, false, false, false, false, false, false, false, false},
      {"key", 1, true, false, false, true, false, true, true, false, false},
      {"key, stronger", 2, true, false, false, true, true, true, true, true, false},
      // The built-in routes keep "en-es" on the device.
      {"sign-in", 3, true, true, true, false, false, true, true, false, false},
      {"blank key", 4, false, false, false, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    std::optional<core::CloudSettings> settings;
    if (c.settings == 1 || c.settings == 2) settings = rig.with_key(c.settings == 2);
    if (c.settings == 3) settings = rig.signed_in();
    if (c.settings == 4) settings = core::CloudSettings{};
    auto t = rig.translator(settings);
    auto backend = t->backend()->cloud();
    EXPECT_EQ(backend->remote().has_value(), c.remote);
    EXPECT_EQ(backend->remote() && backend->remote()->vertex(), c.vertex);
    EXPECT_EQ(backend->routes().has_value(), c.routes);
    EXPECT_EQ(backend->in_a_row(), 0u);
    EXPECT_EQ(cloud::streams(*t), c.streams);
    auto kept = std::make_shared<Kept>(rig.events.sender);
    base::Crew crew;
    EXPECT_EQ(cloud::Refiner::start(crew, *t, rig.events.sender, kept).has_value(), c.refiner);
    EXPECT_EQ(cloud::stronger(*t, "device").has_value(), c.device);
    EXPECT_EQ(cloud::stronger(*t, "fallback").has_value(), c.fallback);
    EXPECT_EQ(cloud::stronger(*t, "cloud").has_value(), c.cloud);
    EXPECT_EQ(cloud::stronger(*t, "refined").has_value(), c.refined);
    EXPECT_FALSE(cloud::stronger(*t, "retranslated").has_value());

    auto notices = rig.events.drain();
    if (c.settings == 4) {
      ASSERT_EQ(notices.size(), 1u);
      auto* n = notice_of<core::notice::CloudUnavailable>(notices[0]);
      ASSERT_TRUE(n);
      EXPECT_EQ(n->reason, "translation server: no API key");
      // Translation runs on the device.
      EXPECT_EQ(t->backend()->chat_for("en-es", kAsk, 8), "Hola");
      EXPECT_EQ(rig.svc.count(), 0u);
    } else {
      EXPECT_TRUE(notices.empty());
    }
  }
}

TEST(CloudSetUp, KeyAndBaseUrlAreTrimmedAndTheStrongerModelAnswersRetranslations) {
  Rig rig;
  auto t = rig.translator(rig.with_key(true));
  const lc::Cloud* client = t->backend()->cloud()->remote()->api_key();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->config().api_key, "KEY");
  EXPECT_EQ(client->config().base_url, rig.svc.url());

  rig.svc.push(ChatReply::json(gemini_answer({"Hola, mejor."})));
  rig.svc.push(ChatReply::status_only(400));
  auto ask = cloud::stronger(*t, "cloud");
  ASSERT_TRUE(ask);
  EXPECT_EQ((*ask)(kAsk), "Hola, mejor.");
  auto failed = (*ask)(kAsk);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("400"), std::string::npos) << failed.error().message();
  auto seen = rig.svc.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/v1beta/models/gemini-flash-latest:generateContent");
  EXPECT_EQ(seen[0].api_key, "KEY");

  // Without the stronger model a device line is asked of the regular one.
  Rig plain;
  auto regular = plain.translator(plain.with_key(false));
  plain.svc.push(ChatReply::json(gemini_answer({"Hola."})));
  EXPECT_EQ((*cloud::stronger(*regular, "device"))(kAsk), "Hola.");
  EXPECT_EQ(plain.svc.seen().at(0).target,
            "/v1beta/models/gemini-flash-lite-latest:generateContent");
}

TEST(CloudSetUp, TokenGrantedClientAsksTheGrantedEndpointAndRebuildsAfterARestart) {
  Rig rig;
  auto t = rig.translator(rig.signed_in(), "en-ja");
  rig.svc.push(ChatReply::json(gemini_answer({"こんにちは"})));
  EXPECT_EQ((*cloud::stronger(*t, "device"))(kAsk), "こんにちは");
  // Trailing "/" left the granted endpoint.
  ASSERT_EQ(rig.svc.count(), 1u);
  EXPECT_EQ(rig.svc.seen()[0].target, "/v1/models/m:generateContent");
  EXPECT_EQ(rig.svc.seen()[0].authorization, "Bearer tok");
  // The route table was asked for at the sign-in service.
  for (int i = 0; i < 200 && rig.service.count() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(rig.service.count(), 1u);
  EXPECT_EQ(rig.service.seen()[0].target, "/v2/cloud/routes");

  auto old = t->backend()->cloud();
  old->fell_back(tr::Error::request("HTTP 503"), rig.clock.now());
  ServerBox fresh = std::make_shared<FakeServer>(table_chat({{"Hello", "Nuevo"}}));
  auto rebuilt = cloud::rebuild(*t, fresh);
  EXPECT_TRUE(rebuilt->take_failures().empty());
  EXPECT_EQ(rebuilt->in_a_row(), 0u);
  EXPECT_EQ(rebuilt->last(), lc::LastAnswer::Device);
  ASSERT_TRUE(rebuilt->remote() && rebuilt->remote()->vertex());
  ASSERT_TRUE(rebuilt->routes());
  // The same table, shared: "en-ja" goes by pace and follows the old backend's flags.
  auto table = *old->routes();
  table.set_device_keeps_up(true);
  EXPECT_FALSE(rebuilt->routes()->sends("en-ja"));
  table.device_fell_behind();
  EXPECT_TRUE(rebuilt->routes()->sends("en-ja"));
  t->backend()->replace(fresh, rebuilt);
  EXPECT_EQ(t->backend()->chat_on_device(kAsk, 8), "Nuevo");
}

// --- health --------------------------------------------------------------------------

std::vector<std::string> cloud_notices(const std::vector<core::Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (auto* f = notice_of<core::notice::CloudFallback>(e)) {
      out.push_back("fallback " + f->why + " " + std::to_string(f->fallbacks));
    }
    if (notice_of<core::notice::CloudUnreachable>(e)) out.push_back("unreachable");
    if (notice_of<core::notice::CloudRestored>(e)) out.push_back("restored");
  }
  return out;
}

TEST(CloudHealth, AWindowOfTenOutcomesSwitchesReachability) {
  Rig rig;
  auto t = rig.translator(rig.with_key(false));
  cloud::Health health;
  auto line = [&](bool fails) {
    rig.svc.push(fails ? ChatReply::status_only(400) : ChatReply::json(gemini_answer({"Hola"})));
    (void)t->backend()->chat(kAsk, 8);
    health.check(*t, rig.events.sender);
    return cloud_notices(rig.events.drain());
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(line(true), V{"fallback http-400 1"});
  EXPECT_EQ(line(false), V{});
  EXPECT_EQ(line(true), V{"fallback http-400 2"});
  EXPECT_TRUE(health.reachable());
  // The third failure within ten outcomes.
  EXPECT_EQ(line(true), (V{"fallback http-400 3", "unreachable"}));
  // Back only once at most one failure is left among the last ten.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(line(false), V{}) << i;
  EXPECT_EQ(line(false), V{"restored"});
  EXPECT_TRUE(health.reachable());
  // A line the device answered without the cloud records nothing.
  (void)t->backend()->chat_on_device(kAsk, 8);
  health.check(*t, rig.events.sender);
  EXPECT_TRUE(rig.events.drain().empty());

  // Three failures in a row count on their own.
  cloud::Health again;
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    rig.svc.push(ChatReply::status_only(400));
    (void)t->backend()->chat(kAsk, 8);
  }
  again.check(*t, rig.events.sender);
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(cloud_notices(rig.events.drain()), (V{"fallback http-400 1", "fallback http-400 2",
                                                  "fallback http-400 3", "unreachable"}));
  EXPECT_NE(said.find("lumra-engine: cloud translation failed (http-400) after 0 ms: "
                      "translation request: "),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("; translated on the device (3 of the last 3 cloud answers, 3 this "
                      "meeting)\n"),
            std::string::npos)
      << said;
}

TEST(CloudHealth, ASessionWithoutTheCloudNeverHearsOfIt) {
  Rig rig;
  auto t = rig.translator(std::nullopt);
  cloud::Health health;
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(t->backend()->chat(kAsk, 8), "Hola");
    health.check(*t, rig.events.sender);
  }
  EXPECT_TRUE(rig.events.drain().empty());
  EXPECT_FALSE(cloud::streams(*t));
  EXPECT_EQ(rig.svc.count(), 0u);
}

// --- the refiner -----------------------------------------------------------------------

cloud::Polish job(std::string source, std::string target, base::Instant heard,
                  std::vector<tr::Message> messages = kAsk) {
  cloud::Polish p;
  p.line.id = 7;
  p.line.source = std::move(source);
  p.line.target = std::move(target);
  p.line.via = "cloud";
  p.messages = std::move(messages);
  p.heard = heard;
  return p;
}

TEST(CloudRefiner, KeepsOnlyAnswersThatAreBetter) {
  base::ManualClock clock;
  auto t0 = clock.now();
  auto es = *tr::pack("en-es");
  auto ko = *tr::pack("en-ko");
  auto condensed = kAsk;
  condensed.back().content += "\n\n" + std::string(tr::condensed_note());
  ASSERT_TRUE(tr::is_condensed(condensed));

  // Unchanged, or only a gloss added: nothing.
  EXPECT_FALSE(cloud::refined(es, job("I see Seoul", "Veo Seúl", t0), "Veo Seúl", t0));
  EXPECT_FALSE(cloud::refined(es, job("Seoul", "Seúl", t0), "Seúl (Seoul)", t0));
  // Wrong script for the pair.
  EXPECT_FALSE(
      cloud::refined(ko, job("Hello there", "안녕하세요", t0), "Hello there my friend", t0));
  // A condensed caption that lost the number.
  EXPECT_FALSE(cloud::refined(es,
                              job("We ship 40 boxes on Monday", "Enviamos cajas", t0, condensed),
                              "Enviamos cajas el lunes", t0));

  auto line = cloud::refined(es, job("We ship 40 boxes", "Enviamos cajas", t0),
                             "No enviamos 50 cajas", t0 + std::chrono::milliseconds(2500));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->id, 7u);
  EXPECT_EQ(line->target, "No enviamos 50 cajas");
  EXPECT_EQ(line->via, "refined");
  EXPECT_FLOAT_EQ(line->latency, 2.5f);
  EXPECT_FALSE(line->numbers.empty());
  EXPECT_TRUE(line->negation_flipped);
}

// Whatever a model answers, the refiner's checks neither fail nor keep an answer in
// the wrong script.
TEST(CloudRefiner, AnyAnswerIsCheckedSafely) {
  std::mt19937 random(25);
  const std::vector<std::string> pieces = {
      "Seoul", " (서울)", "40", " no ", "不",   "、",  "¿",       "\xff",     "\xe2\x82",
      "(",     ")",       "  ", "\n",   "です", "2.5", "million", "오후 3시", "$"};
  auto t0 = base::Instant{};
  for (const auto& pack : tr::pair_packs()) {
    for (int i = 0; i < 150; ++i) {
      std::string answer;
      int n = static_cast<int>(random() % 8);
      for (int k = 0; k < n; ++k) answer += pieces[random() % pieces.size()];
      auto line = cloud::refined(pack, job("We ship 40 boxes to Seoul", "x", t0), answer, t0);
      if (line && pack.target_script) {
        EXPECT_TRUE(pack.target_script(line->target)) << answer;
      }
    }
  }
}

std::vector<std::uint64_t> refined_ids(std::vector<core::Event> events) {
  std::vector<std::uint64_t> ids;
  for (const auto& e : events) {
    if (auto* l = as<core::event::Line>(e); l && l->line.via == "refined")
      ids.push_back(l->line.id);
  }
  return ids;
}

TEST(CloudRefiner, WorksOnTheTwoNewestWaitingLinesOlderFirst) {
  Rig rig;
  auto t = rig.translator(rig.with_key(true));
  auto kept = std::make_shared<Kept>(rig.events.sender);
  base::Crew crew;
  auto queue = cloud::Refiner::start(crew, *t, rig.events.sender, kept);
  ASSERT_TRUE(queue);
  auto line = [](std::uint64_t id, std::string via) {
    core::Line l;
    l.id = id;
    l.source = "We need time " + std::to_string(id);
    l.target = "Necesitamos tiempo " + std::to_string(id);
    l.via = std::move(via);
    return l;
  };
  // The first request stalls while five more lines arrive.
  ChatReply slow = ChatReply::json(gemini_answer({"Mejor 1"}));
  slow.stall = std::chrono::milliseconds(300);
  rig.svc.push(slow);
  rig.svc.push(ChatReply::json(gemini_answer({"Mejor 5"})));
  rig.svc.push(ChatReply::json(gemini_answer({"Mejor 6"})));
  cloud::Refiner::polish(queue, line(1, "cloud"), kAsk, rig.clock.now());
  for (int i = 0; i < 200 && rig.svc.count() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(rig.svc.count(), 1u);
  // A device line is never taken, nor a line the cloud did not translate.
  cloud::Refiner::polish(queue, line(9, "device"), kAsk, rig.clock.now());
  auto skipped = line(10, "cloud");
  skipped.target.clear();
  skipped.error = std::string(kSkipped);
  cloud::Refiner::polish(queue, skipped, kAsk, rig.clock.now());
  for (std::uint64_t id = 2; id <= 6; ++id) {
    cloud::Refiner::polish(queue, line(id, "cloud"), kAsk, rig.clock.now());
  }
  std::vector<core::Event> got;
  for (int i = 0; i < 3; ++i) {
    auto e = rig.events.receiver.recv_timeout(5s);
    ASSERT_TRUE(e);
    got.push_back(*e);
  }
  EXPECT_EQ(refined_ids(got), (std::vector<std::uint64_t>{1, 5, 6}));
  EXPECT_EQ(as<core::event::Line>(got[2])->line.target, "Mejor 6");
  EXPECT_EQ(rig.svc.count(), 3u);
  EXPECT_EQ(rig.svc.seen()[1].target, "/v1beta/models/gemini-flash-latest:generateContent");
  queue.reset();
}

TEST(CloudRefiner, FailuresLeaveTheLineAndAClosedEventQueueEndsTheThread) {
  Rig rig;
  auto t = rig.translator(rig.with_key(true));
  auto [events, events_in] = base::unbounded<core::Event>();
  auto kept = std::make_shared<Kept>(events);
  base::Crew crew;
  auto queue = cloud::Refiner::start(crew, *t, events, kept);
  ASSERT_TRUE(queue);
  rig.svc.push(ChatReply::status_only(400));
  auto l = job("We need time", "Necesitamos tiempo", rig.clock.now()).line;
  cloud::Refiner::polish(queue, l, kAsk, rig.clock.now());
  for (int i = 0; i < 200 && rig.svc.count() < 1; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(events_in.recv_timeout(100ms));
  // With the event queue gone, the next refined line ends the thread and its queue.
  { auto gone = std::move(events_in); }
  rig.svc.push(ChatReply::json(gemini_answer({"Necesitamos más tiempo"})));
  cloud::Refiner::polish(queue, l, kAsk, rig.clock.now());
  bool closed = false;
  for (int i = 0; i < 400 && !closed; ++i) {
    closed = queue->is_disconnected();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(closed);
}

// --- in the translation thread -------------------------------------------------------

struct ThreadRig {
  ChatService svc{false};
  ChatService service{false};
  FakeChat local = korean();
  std::string pair = "en-ko";  // the built-in routes send it to the cloud
  std::shared_ptr<std::atomic<std::uint8_t>> viewing =
      std::make_shared<std::atomic<std::uint8_t>>(0);
  std::shared_ptr<ServerScript> script = std::make_shared<ServerScript>();
  bool measure = false;
  std::optional<lc::routes::RouteTable> routes;  // the backend's, once made

  Running::Body body() {
    return [this](base::Receiver<core::ToTranslator> in, core::EventSender events, core::Flag stop,
                  core::ClockRef clock) {
      auto args =
          thread_args(std::move(in), std::move(events), std::move(stop), std::move(clock), pair);
      args.memory.viewing = viewing;
      args.pace.measure_wanted = measure;
      translate(std::move(args));
    };
  }
  core::ToTranslator translator(const core::CloudSettings& settings, core::EventSender events) {
    ServerBox server = std::make_shared<FakeServer>(local, script);
    auto backend = cloud::model(server, settings, events, grants_at(svc.url() + "/v1/models/m"));
    routes = backend->routes();
    auto loaded = std::make_unique<Loaded>();
    loaded->translator = std::make_unique<Translator>(
        std::make_shared<Backend>(server, std::move(backend)), *tr::pack(pair));
    return msg::Translator{std::move(loaded)};
  }
  core::CloudSettings signed_in() {
    core::CloudSettings s;
    s.sign_in = core::CloudSignIn{service.url()};
    return s;
  }
  // Hands the thread its translator and waits until it is ready.
  void ready(Running& run, const core::CloudSettings& settings) {
    auto [events, unused] = base::unbounded<core::Event>();
    run.send(translator(settings, events));
    ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
  }
  static FakeChat korean() {
    FakeChat chat;
    chat.set_responder([](const tr::Call&) { return tr::Reply::text("안녕하세요"); });
    return chat;
  }
  std::size_t batches() const {
    std::size_t n = 0;
    for (const auto& s : svc.seen()) n += s.target == "/v1/models/m:generateContent";
    return n;
  }
  std::size_t streamed() const {
    std::size_t n = 0;
    for (const auto& s : svc.seen()) n += s.target.ends_with("streamGenerateContent?alt=sse");
    return n;
  }
};

TEST(CloudBatches, PlainSubtitleLinesWaitForCompanyAndGoTogether) {
  ThreadRig rig;
  rig.viewing->store(1);
  Running run(rig.body());
  rig.ready(run, rig.signed_in());
  rig.svc.push(ChatReply::json(gemini_answer({"1. 하나\n2. 둘\n3. 셋"})));
  rig.svc.push(ChatReply::sse({gemini_sse_line("넷")}));
  auto t0 = run.now();
  run.send(heard(1, "One.", t0));
  run.clock().advance(300ms);
  run.send(heard(2, "Two.", t0 + 300ms));
  run.clock().advance(300ms);
  run.send(heard(3, "Three.", t0 + 600ms));
  run.settle();
  run.clock().advance(500ms);  // 1.1 s after the first
  run.settle();
  EXPECT_EQ(rig.batches(), 0u);
  EXPECT_TRUE(run.quiet());
  run.clock().advance(100ms);
  std::vector<std::string> targets;
  for (int i = 0; i < 3; ++i) {
    auto line = run.next_of<core::event::Line>();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->line.id, static_cast<std::uint64_t>(i + 1));
    EXPECT_EQ(line->line.via, "cloud");
    targets.push_back(line->line.target);
  }
  EXPECT_EQ(targets, (std::vector<std::string>{"하나", "둘", "셋"}));
  ASSERT_EQ(rig.batches(), 1u);
  EXPECT_NE(rig.svc.seen().back().body.find("1. One.\\n2. Two.\\n3. Three."), std::string::npos)
      << rig.svc.seen().back().body;

  // A later line waits for the next batch, then goes alone when none came.
  auto t1 = run.now();
  run.send(heard(4, "Four.", t1));
  run.settle();
  run.clock().advance(1100ms);
  run.settle();
  EXPECT_EQ(rig.streamed(), 0u);
  run.clock().advance(100ms);
  auto fourth = run.next_of<core::event::Line>();
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->line.target, "넷");
  EXPECT_EQ(rig.batches(), 1u);
  EXPECT_EQ(rig.streamed(), 1u);
}

TEST(CloudBatches, AFailedBatchIsTranslatedLineByLine) {
  ThreadRig rig;
  rig.viewing->store(1);
  Running run(rig.body());
  rig.ready(run, rig.signed_in());
  for (int i = 0; i < 10; ++i) rig.svc.push(ChatReply::status_only(400));
  auto t0 = run.now();
  const char* said[] = {"Good morning.", "See you soon.", "Thanks a lot."};
  for (std::uint64_t id = 1; id <= 3; ++id) run.send(heard(id, said[id - 1], t0));
  run.settle();
  run.clock().advance(1200ms);
  for (std::uint64_t id = 1; id <= 3; ++id) {
    auto line = run.next_of<core::event::Line>();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->line.id, id);
    EXPECT_EQ(line->line.target, "안녕하세요");
    EXPECT_EQ(line->line.via, "fallback");
    auto fell = run.next_notice<core::notice::CloudFallback>();
    ASSERT_TRUE(fell);
    EXPECT_GE(fell->fallbacks, id);  // a re-ask of a line falls back too
  }
  // Never batched again.
  EXPECT_EQ(rig.batches(), 1u);
  EXPECT_GE(rig.streamed(), 3u);
}

// A batch keeps pace by what still waits, not by how long its own lines took.
TEST(CloudBatches, LinesOfABatchAreNotPacedAsTranslated) {
  ThreadRig rig;
  rig.viewing->store(1);
  Running run(rig.body());
  rig.ready(run, rig.signed_in());
  rig.svc.push(ChatReply::json(gemini_answer({"1. 하나\n2. 둘"})));
  run.send(heard(1, "One.", run.now()));
  run.send(heard(2, "Two.", run.now()));
  run.settle();
  // Past the translated lines' limit of 10 s, short of the largest lag that skips.
  run.clock().advance(11s);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(run.next_of<core::event::Line>());
  EXPECT_EQ(rig.batches(), 1u);
  EXPECT_TRUE(run.quiet());
  for (const auto& e : run.seen()) EXPECT_FALSE(notice_of<core::notice::FallingBehind>(e));
}

TEST(CloudRefiner, ALineTheCloudTranslatedIsRefinedInTheSession) {
  ThreadRig rig;
  rig.pair = "en-es";
  Running run(rig.body());
  core::CloudSettings settings;
  settings.api_key = "KEY";
  settings.base_url = rig.svc.url();
  settings.refine = true;
  rig.ready(run, settings);
  rig.svc.push(ChatReply::sse({gemini_sse_line("Necesitamos tiempo.")}));
  rig.svc.push(ChatReply::json(gemini_answer({"Necesitamos más tiempo."})));
  run.send(heard(1, "We need more time.", run.now()));
  auto first = run.next_of<core::event::Line>();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->line.via, "cloud");
  EXPECT_EQ(first->line.target, "Necesitamos tiempo.");
  auto second = run.next_of<core::event::Line>();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->line.id, 1u);
  EXPECT_EQ(second->line.via, "refined");
  EXPECT_EQ(second->line.target, "Necesitamos más tiempo.");
  auto seen = rig.svc.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/v1beta/models/gemini-flash-latest:generateContent");
  // The stronger model was asked what the line's own request asked.
  EXPECT_NE(seen[1].body.find("We need more time."), std::string::npos);
}

// A pair routed by pace goes to the cloud until the device proved fast enough, and again
// once the server restarts.
TEST(CloudRoutes, TheDevicesPaceMovesPacedPairs) {
  ThreadRig rig;
  rig.pair = "en-ja";
  rig.measure = true;
  rig.script->speeds = {40, 30};
  Running run(rig.body());
  rig.ready(run, rig.signed_in());
  ASSERT_TRUE(rig.routes);
  EXPECT_TRUE(run.next_notice<core::notice::TranslationSpeed>());
  EXPECT_FALSE(rig.routes->sends("en-ja"));
  // The next idle check finds the server down and restarts it.
  {
    std::lock_guard lock(rig.script->mutex);
    rig.script->checks = {std::unexpected(Error("down"))};
  }
  run.ticking(true);
  ASSERT_TRUE(run.next_notice<core::notice::TranslationRestarting>());
  // Told right after the notice.
  bool sends = false;
  for (int i = 0; i < 200 && !sends; ++i) {
    sends = rig.routes->sends("en-ja");
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(sends);
}

}  // namespace
}  // namespace lumra::engine::orchestrate::test
