// Random message sequences with random texts into both threads: nothing crashes or hangs,
// and every heard line comes out as a line or a discard.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "lumra/engine/orchestrate/captions.hpp"
#include "orchestrate_support.hpp"

namespace lumra::engine::orchestrate::test {
namespace {

std::string random_text(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {
      "we ", "need ", "5 ", "not ", "uh-huh", "plan ", "\xe2\x82\xac", "\xed\x95\x9c", "\xff",
      "\xc3", " ", "\n", "(x)", "LRZA", "1.5", "never ", "tomorrow", "\"", "."};
  std::string out;
  std::uniform_int_distribution<int> n(0, 12), pick(0, static_cast<int>(pieces.size()) - 1);
  for (int i = n(rng); i > 0; --i) out += pieces[pick(rng)];
  return out;
}

core::ToTranslator random_message(std::mt19937& rng, std::uint64_t& next_id,
                                  std::set<std::uint64_t>& lines, base::Instant now) {
  std::uniform_int_distribution<int> kind(0, 11);
  switch (kind(rng)) {
    case 0:
    case 1:
    case 2: {
      auto id = next_id++;
      lines.insert(id);
      return heard(id, random_text(rng), now);
    }
    case 3: return msg::Discard{next_id};
    case 4: {
      msg::Draft d;
      d.id = next_id;
      d.text = random_text(rng);
      d.open_seconds = 3;
      return d;
    }
    case 5: return msg::Prepare{std::make_pair(next_id, random_text(rng))};
    case 6: return msg::Glossary{random_text(rng)};
    case 7: return msg::Ask{next_id, random_text(rng)};
    case 8: return msg::Reply{random_text(rng)};
    case 9: return msg::Recall{std::chrono::seconds(rng() % 120)};
    case 10: return msg::RetranslateAs{rng() % (next_id + 1), rng() % 2 ? "es" : "ko"};
    default: return msg::Tone{rng() % 2 == 0, {rng() % (next_id + 1)}};
  }
}

void check_run(Running::Body body, unsigned seed, std::optional<ServerBox> server = {}) {
  std::mt19937 rng(seed);
  Running run(std::move(body));
  if (server) run.send(translator_message(*server));
  std::uint64_t next_id = 0;
  std::set<std::uint64_t> lines;
  for (int i = 0; i < 150; ++i) run.send(random_message(rng, next_id, lines, run.now()));
  run.ticking(true);
  std::set<std::uint64_t> out;
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (out.size() < lines.size() && std::chrono::steady_clock::now() < deadline) {
    auto e = run.next(100ms);
    if (!e) continue;
    if (auto* l = as<core::event::Line>(*e)) out.insert(l->line.id);
    if (auto* d = as<core::event::Discard>(*e)) out.insert(d->id);
  }
  for (auto id : lines) EXPECT_TRUE(out.contains(id)) << "seed " << seed << " line " << id;
  run.close();
  EXPECT_TRUE(run.ended(10s)) << "seed " << seed;
}

TEST(OrchestrationFuzz, RandomSessionsEndWithEveryLineAccountedFor) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    check_run(
        [](base::Receiver<core::ToTranslator> in, core::EventSender events, core::Flag stop,
           core::ClockRef clock) {
          auto args = caption_args(std::move(in), events, stop, clock);
          transcribe(std::move(args));
        },
        seed);
    FakeChat chat;
    chat.set_responder([seed, n = std::make_shared<std::atomic<unsigned>>(0)](const tr::Call&) {
      std::mt19937 rng(seed * 1000 + (*n)++);
      if (rng() % 5 == 0) return tr::Reply::error(tr::Error::request("timeout after 20 s"));
      return tr::Reply::text(random_text(rng));
    });
    auto script = std::make_shared<ServerScript>();
    check_run(
        [chat, script](base::Receiver<core::ToTranslator> in, core::EventSender events,
                       core::Flag stop, core::ClockRef clock) {
          auto args = thread_args(std::move(in), events, stop, clock);
          args.starter = [chat, script](const core::Flag&) -> std::expected<ServerBox, Error> {
            return std::make_shared<FakeServer>(chat, script);
          };
          translate(std::move(args));
        },
        seed, std::make_shared<FakeServer>(chat, script));
  }
}

}  // namespace
}  // namespace lumra::engine::orchestrate::test
