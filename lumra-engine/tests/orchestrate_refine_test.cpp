#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "lumra/engine/orchestrate/captions.hpp"
#include "lumra/engine/orchestrate/refine.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/translate/translator/condensed.hpp"
#include "orchestrate_support.hpp"

namespace lumra::engine::orchestrate::test {
namespace {

using refine::OnDevice;
using refine::Refiner;

Refiner answering(std::expected<std::optional<std::string>, Error> answer) {
  return [answer](const std::vector<tr::Message>&, std::string_view) { return answer; };
}

// Always the same better translation, counting the calls.
Refiner counted(std::atomic<int>& calls) {
  return [&calls](const std::vector<tr::Message>&, std::string_view) {
    ++calls;
    return std::expected<std::optional<std::string>, Error>("Mandaremos cinco cajas.");
  };
}

std::vector<std::string> number_texts(const tr::PairPack& pack, const core::Line& line) {
  std::vector<std::string> out;
  for (const auto& f : pack.check_numbers(line.source, line.target)) out.push_back(f.text);
  return out;
}

TEST(Refined, StrictChecksOfTheAnswer) {
  auto pack = *tr::pack("en-es");
  base::ManualClock clock;
  auto plain =
      kept_line(1, "We will send five boxes on Monday.", "Enviaremos cinco cajas el lunes.");
  auto one_lost = kept_line(2, "We will send 5 boxes and 3 bags.", "Enviaremos cajas y 3 bolsas.");
  one_lost.numbers = number_texts(pack, one_lost);
  ASSERT_FALSE(one_lost.numbers.empty());
  auto negated = kept_line(3, "We will not send the boxes.", "No enviaremos las cajas.");
  auto flipped = kept_line(4, "We will not send the boxes.", "Enviaremos las cajas hoy.");
  flipped.negation_flipped = true;

  struct Case {
    const char* what;
    const core::Line* line;
    std::expected<std::optional<std::string>, Error> answer;
    std::optional<std::string> target;  // nothing: not refined
  };
  std::vector<Case> cases = {
      {"error", &plain, std::unexpected(Error("busy")), std::nullopt},
      {"no text", &plain, std::optional<std::string>(), std::nullopt},
      {"blank", &plain, std::optional<std::string>("   "), std::nullopt},
      {"unchanged", &plain, std::optional<std::string>(" Enviaremos cinco cajas el lunes. "),
       std::nullopt},
      {"echo", &plain, std::optional<std::string>("We will send five boxes on Monday."),
       std::nullopt},
      {"number added", &plain, std::optional<std::string>("Enviaremos seis cajas el lunes."),
       std::nullopt},
      {"better", &plain, std::optional<std::string>("Mandaremos cinco cajas el lunes."),
       "Mandaremos cinco cajas el lunes."},
      {"new finding", &one_lost, std::optional<std::string>("Mandaremos cajas y bolsas."),
       std::nullopt},
      {"same finding", &one_lost, std::optional<std::string>("Mandaremos cajas y 3 bolsas."),
       "Mandaremos cajas y 3 bolsas."},
      {"flips", &negated, std::optional<std::string>("Enviaremos las cajas."), std::nullopt},
      {"already flipped", &flipped, std::optional<std::string>("Enviaremos las cajas."),
       "Enviaremos las cajas."},
  };
  base::Instant heard = clock.now();
  clock.advance(1500ms);
  for (const auto& c : cases) {
    refine::Job job{*c.line, {}, heard};
    auto out = refine::refined(pack, answering(c.answer), job, clock);
    ASSERT_EQ(out.has_value(), c.target.has_value()) << c.what;
    if (!out) continue;
    EXPECT_EQ(out->target, *c.target) << c.what;
    EXPECT_EQ(out->via, "refined") << c.what;
    EXPECT_FLOAT_EQ(out->latency, 1.5f) << c.what;
    EXPECT_EQ(out->negation_flipped, c.line->negation_flipped) << c.what;
    EXPECT_EQ(out->numbers, c.line->numbers) << c.what;
  }
}

TEST(Refined, KeepsOnlyTheGlossaryMissesStillMissed) {
  auto pack = *tr::pack("en-es");
  base::ManualClock clock;
  auto line = kept_line(1, "Kim joins later.", "Ella se une más tarde.");
  line.misses = {{"Kim", "Kimura"}};
  std::vector<tr::Message> request = {tr::Message::system("s"), tr::Message::user("u")};
  std::vector<tr::Message> seen;
  std::string shown;
  Refiner refiner = [&](const std::vector<tr::Message>& m, std::string_view translation) {
    seen = m;
    shown = std::string(translation);
    return std::expected<std::optional<std::string>, Error>("Kimura se une más tarde.");
  };
  auto out = refine::refined(pack, refiner, {line, request, clock.now()}, clock);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->misses.empty());
  EXPECT_EQ(seen, request);
  EXPECT_EQ(shown, line.target);
}

TEST(DeviceModel, TakesAnInstructionAndARequest) {
  std::vector<std::string> asked;
  refine::DeviceModel model([&](std::string_view instruction, std::string_view request,
                                std::uint32_t limit) -> std::expected<std::string, Error> {
    if (request == "fail") return std::unexpected(Error("model gone"));
    asked.push_back(fmt::format("{}|{}|{}", instruction, request, limit));
    return "  notes  ";
  });
  auto m = tr::Message::user("x");
  for (std::vector<tr::Message> wrong : {std::vector{m}, std::vector{m, m, m}}) {
    auto answer = model.chat(wrong, 10);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().message().find(refine::kTwoMessages), std::string::npos);
  }
  std::vector<tr::Message> two = {tr::Message::system("sum up"), tr::Message::user("lines")};
  EXPECT_EQ(model.chat(two, 64), std::string("notes"));
  EXPECT_EQ(asked, std::vector<std::string>{"sum up|lines|64"});
  two[1].content = "fail";
  auto failed = model.chat(two, 64);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("model gone"), std::string::npos);
}

// The only test that touches the process-wide slots.
TEST(OnDevice, RunsOnlyWithARegisteredModelAndTheFlag) {
  auto [events, events_in] = base::unbounded<core::Event>();
  auto kept = std::make_shared<Kept>(events);
  auto pack = *tr::pack("en-es");
  auto line = kept_line(1, "We will send five boxes.", "Enviaremos cinco cajas.");

  // The slots outlive a test: a repeated run in one process finds them set.
  if (refine::registered_refiner()) GTEST_SKIP() << "the slots were set by an earlier run";
  EXPECT_FALSE(refine::registered_note_taker());
  OnDevice none = OnDevice::start(true, pack, kept);
  EXPECT_FALSE(none.enabled());
  none.polish(line, {}, base::Instant{});
  EXPECT_EQ(none.queued(), 0u);

  EXPECT_TRUE(
      refine::register_refiner(answering(std::optional<std::string>("Mandaremos cinco cajas."))));
  EXPECT_FALSE(refine::register_refiner(answering(std::optional<std::string>("otra"))));
  EXPECT_FALSE(OnDevice::start(false, pack, kept).enabled());
  OnDevice running = OnDevice::start(true, pack, kept);
  ASSERT_TRUE(running.enabled());
  running.polish(line, {}, base::Instant{});
  auto e = events_in.recv_timeout(5s);
  ASSERT_TRUE(e);
  ASSERT_TRUE(as<core::event::Line>(*e));
  EXPECT_EQ(as<core::event::Line>(*e)->line.target, "Mandaremos cinco cajas.");

  auto ask = [](std::string_view, std::string_view, std::uint32_t) {
    return std::expected<std::string, Error>(" ok ");
  };
  EXPECT_TRUE(refine::register_note_taker(ask));
  EXPECT_FALSE(refine::register_note_taker(ask));
  auto notes = refine::registered_note_taker();
  ASSERT_TRUE(notes);
  std::vector<tr::Message> two = {tr::Message::system("a"), tr::Message::user("b")};
  EXPECT_EQ(notes->chat(two, 8), std::string("ok"));
}

TEST(OnDevice, TakesOnlyLinesTranslatedOnTheDevice) {
  auto [events, events_in] = base::unbounded<core::Event>();
  auto kept = std::make_shared<Kept>(events);
  std::atomic<int> calls{0};
  Refiner refiner = counted(calls);
  auto good = kept_line(1, "We will send five boxes.", "Enviaremos cinco cajas.");
  std::vector<core::Line> refused(5, good);
  refused[0].via = "cloud";
  refused[1].error = "translation fell behind; skipped";
  refused[2].untranslated = true;
  refused[3].target = "  ";
  refused[4].target_language = "en";  // a same-language caption
  {
    OnDevice device = OnDevice::with(refiner, *tr::pack("en-es"), kept);
    for (const auto& l : refused) device.polish(l, {}, base::Instant{});
    EXPECT_EQ(device.queued(), 0u);
    device.polish(good, {}, base::Instant{});
    auto e = events_in.recv_timeout(5s);
    ASSERT_TRUE(e && as<core::event::Line>(*e));
    EXPECT_EQ(as<core::event::Line>(*e)->line.via, "refined");
  }
  EXPECT_EQ(calls.load(), 1);
}

TEST(OnDevice, OnlyTheNewestTwoWaitingLinesAreRefined) {
  auto [events, events_in] = base::unbounded<core::Event>();
  auto kept = std::make_shared<Kept>(events);
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  std::vector<std::uint64_t> asked;
  Refiner refiner = [&](const std::vector<tr::Message>& m, std::string_view) {
    std::unique_lock lock(mutex);
    asked.push_back(std::stoull(m.front().content));
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    return std::expected<std::optional<std::string>, Error>("Mandaremos cinco cajas.");
  };
  OnDevice device = OnDevice::with(refiner, *tr::pack("en-es"), kept);
  auto polish = [&](std::uint64_t id) {
    device.polish(kept_line(id, "We will send five boxes.", "Enviaremos cinco cajas."),
                  {tr::Message::user(std::to_string(id))}, base::Instant{});
  };
  polish(0);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return !asked.empty(); }));
  }
  for (std::uint64_t id = 1; id <= 5; ++id) polish(id);
  EXPECT_EQ(device.queued(), 6u);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  std::vector<std::uint64_t> shown;
  while (shown.size() < 3) {
    auto e = events_in.recv_timeout(5s);
    ASSERT_TRUE(e);
    if (auto* l = as<core::event::Line>(*e)) shown.push_back(l->line.id);
  }
  EXPECT_EQ(shown, (std::vector<std::uint64_t>{0, 4, 5}));
  EXPECT_EQ(asked, (std::vector<std::uint64_t>{0, 4, 5}));
  for (int i = 0; i < 200 && device.queued() != 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(device.queued(), 0u);
}

TEST(OnDevice, EndsWhenTheEventQueueCloses) {
  auto [events, events_in] = base::unbounded<core::Event>();
  auto kept = std::make_shared<Kept>(events);
  std::atomic<int> calls{0};
  // The refiner lives in the thread's body, which ends with its queue: once the token is
  // gone, so is the thread.
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> alive = token;
  OnDevice device = OnDevice::with([refiner = counted(calls), token = std::move(token)](
                                       const auto& m, std::string_view t) { return refiner(m, t); },
                                   *tr::pack("en-es"), kept);
  events_in = {};
  auto line = kept_line(1, "We will send five boxes.", "Enviaremos cinco cajas.");
  device.polish(line, {}, base::Instant{});
  ASSERT_TRUE(lumra::testing::eventually([&] { return alive.expired(); }));
  // The thread has ended: a later job is refused by the closed queue.
  device.polish(line, {}, base::Instant{});
  EXPECT_EQ(device.queued(), 0u);
  EXPECT_EQ(calls.load(), 1);
}

TEST(OnDevice, TheTranslationThreadHandsOverItsDeviceLines) {
  FakeChat chat = table_chat({{"we need more time", "Necesitamos más tiempo"}});
  std::mutex mutex;
  std::vector<std::string> requests;
  Refiner refiner = [&](const std::vector<tr::Message>& m, std::string_view) {
    std::lock_guard lock(mutex);
    requests.push_back(m.empty() ? "" : m.back().content);
    return std::expected<std::optional<std::string>, Error>("Necesitamos algo más de tiempo");
  };
  Running run([&](base::Receiver<core::ToTranslator> in, core::EventSender events, core::Flag stop,
                  core::ClockRef clock) {
    auto args = thread_args(std::move(in), events, stop, clock);
    args.memory.refiner = OnDevice::with(refiner, args.pair, args.memory.kept, clock);
    translate(std::move(args));
  });
  run.send(translator_message(std::make_shared<FakeServer>(chat)));
  run.send(heard(1, "we need more time.", run.now()));
  auto first = run.next_of<core::event::Line>();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->line.via, "device");
  auto better = run.next_of<core::event::Line>();
  ASSERT_TRUE(better);
  EXPECT_EQ(better->line.id, 1u);
  EXPECT_EQ(better->line.via, "refined");
  EXPECT_EQ(better->line.target, "Necesitamos algo más de tiempo");

  auto own = heard(2, "Bonjour à tous, merci d'être venus aujourd'hui.", run.now());
  std::get<msg::Line>(own).line.language = "fr";
  run.send(std::move(own));
  auto shown = run.next_of<core::event::Line>();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->line.id, 2u);
  EXPECT_TRUE(run.quiet(300ms));
  std::lock_guard lock(mutex);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("we need more time"), std::string::npos);
}

class Prefixing final : public tr::SystemTranslate {
 public:
  std::expected<std::string, tr::Error> translate(std::string_view text, tr::Languages) override {
    return "Hola " + std::string(text);
  }
};

TEST(OnDevice, TheCaptionThreadAsksWithThePromptsAndTwoLinesOfContext) {
  std::mutex mutex;
  std::vector<std::vector<tr::Message>> requests;
  Refiner refiner = [&](const std::vector<tr::Message>& m, std::string_view) {
    std::lock_guard lock(mutex);
    requests.push_back(m);
    return std::expected<std::optional<std::string>, Error>("Necesitamos más tiempo, gracias");
  };
  Running run([&](base::Receiver<core::ToTranslator> in, core::EventSender events, core::Flag stop,
                  core::ClockRef clock) {
    auto args = caption_args(std::move(in), events, stop, clock);
    args.outside = std::make_shared<Prefixing>();
    args.glossary = "Lumra (Lumra)";
    args.condensed = true;
    args.refiner = OnDevice::with(refiner, args.pair, args.kept, clock);
    transcribe(std::move(args));
  });
  // One at a time: lines waiting together would be thinned to the newest two.
  std::vector<std::pair<std::uint64_t, std::string>> shown;
  for (auto [id, text] : {std::pair<std::uint64_t, const char*>{1, "we need more time"},
                          {2, "uh-huh"},
                          {3, "Lumra is ready"},
                          {4, "see you soon"}}) {
    run.send(heard(id, text, run.now()));
    for (int versions = id == 2 ? 1 : 2; versions > 0; --versions) {
      auto l = run.next_of<core::event::Line>();
      ASSERT_TRUE(l) << id;
      shown.emplace_back(l->line.id, l->line.via);
    }
  }
  EXPECT_TRUE(run.quiet(200ms));
  std::lock_guard lock(mutex);
  ASSERT_EQ(requests.size(), 3u);
  auto user = [&](std::size_t i) { return requests[i][1].content; };
  EXPECT_EQ(user(0).find("uh-huh"), std::string::npos);
  EXPECT_NE(user(1).find("we need more time"), std::string::npos);
  EXPECT_NE(user(2).find("we need more time Lumra is ready"), std::string::npos);
  EXPECT_TRUE(tr::is_condensed(requests[2]));
  EXPECT_NE(requests[1][0].content.find("Lumra"), std::string::npos);
  int refined = 0;
  for (const auto& [id, via] : shown) refined += via == "refined";
  EXPECT_EQ(refined, 3);
}

TEST(Refined, RandomAnswersNeverAddFindingsOrFlips) {
  std::mt19937 rng(115);
  const std::vector<std::string> pieces = {"no ", "5 ",     "cinco ", "(five) ",  "seis ", "  ",
                                           "\n",  "cajas ", "not ",   "\xe2\x82", "3 pm ", "."};
  auto text = [&] {
    std::string out;
    for (int i = static_cast<int>(rng() % 7); i > 0; --i) out += pieces[rng() % pieces.size()];
    return out;
  };
  auto pack = *tr::pack("en-es");
  base::ManualClock clock;
  for (int i = 0; i < 2000; ++i) {
    auto line = kept_line(1, "We will not send 5 boxes.", text());
    line.numbers = number_texts(pack, line);
    line.negation_flipped = pack.negation_flipped(line.source, line.target);
    auto out = refine::refined(pack, answering(std::optional<std::string>(text())),
                               {line, {}, clock.now()}, clock);
    if (!out) continue;
    EXPECT_NE(out->target, line.target);
    if (!line.negation_flipped) {
      EXPECT_FALSE(out->negation_flipped);
    }
    for (const auto& n : out->numbers) {
      EXPECT_NE(std::ranges::find(line.numbers, n), line.numbers.end()) << out->target;
    }
  }
}

}  // namespace
}  // namespace lumra::engine::orchestrate::test
