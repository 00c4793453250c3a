// Translation orchestration figures: the time from a final line to its caption event
// through the translation thread on the real llama server with the tiny model, against
// the raw chat request for the same text; and the caption events per second of the
// same-language caption thread, against a bare relay of the same messages.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "lumra/engine/orchestrate/captions.hpp"
#include "lumra/engine/orchestrate/session.hpp"
#include "lumra/testing/tiny_gguf.hpp"

using namespace lumra;
using namespace lumra::engine;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

core::ToTranslator line(std::uint64_t id, std::string text) {
  core::HeardLine l;
  l.id = id;
  l.text = std::move(text);
  l.heard_at = l.sent_at = Clock::now();
  return core::to_translator::Line{std::move(l)};
}

void line_to_caption() {
  auto model = testing::tiny_gguf(LUMRA_GGUF_PY, LUMRA_LLAMA_VOCAB_DIR);
  auto config = core::EngineConfig::make("/unused", LUMRA_LLAMA_SERVER, model.model);
  config.pack = *core::pack("en-es");
  config.server_choice = false;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto translator = orchestrate::start_translator(config, stop);
  if (!translator) {
    std::fprintf(stderr, "no server: %s\n", translator.error().message().c_str());
    return;
  }
  const std::vector<std::string> texts = {"We need more time.", "The plan is ready.",
                                          "See you tomorrow.", "Thank you for your help."};
  // Raw: the same request the translator makes, straight to the shared server.
  std::atomic<bool> no{false};
  auto raw = llama::SharedServer::join(orchestrate::llama_config(config.server), false, no);
  std::vector<double> raw_ms;
  for (int round = 0; round < 5; ++round) {
    for (const auto& t : texts) {
      auto request = (*translator)->request("", t);
      auto start = Clock::now();
      (void)raw->chat(request, 300);
      raw_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  auto [to, in] = base::unbounded<core::ToTranslator>();
  auto [events, events_in] = base::unbounded<core::Event>();
  orchestrate::TranslationArgs args;
  args.queue = std::move(in);
  args.events = events;
  args.stop = stop;
  args.clock = core::real_clock_ref();
  args.pair = *translate::translator::pack("en-es");
  args.pace.drafts_on = false;
  std::thread thread([args = std::move(args)]() mutable { orchestrate::translate(std::move(args)); });
  auto loaded = std::make_unique<orchestrate::Loaded>();
  loaded->translator = std::move(*translator);
  (void)to.send(core::to_translator::Translator{std::move(loaded)});
  std::vector<double> ours_ms;
  std::uint64_t id = 0;
  for (int round = 0; round < 5; ++round) {
    for (const auto& t : texts) {
      auto start = Clock::now();
      (void)to.send(line(id, t));
      while (auto e = events_in.recv_timeout(60s)) {
        auto* l = std::get_if<core::event::Line>(&*e);
        if (l && l->line.id == id) break;
      }
      ours_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      ++id;
    }
  }
  stop->store(true);
  to = {};
  thread.join();
  double r = median(raw_ms), o = median(ours_ms);
  fmt::print("final line to caption event: {:.1f} ms median; raw chat request: {:.1f} ms; "
             "ratio {:.2f}\n",
             o, r, o / r);
}

void caption_rate() {
  constexpr std::uint64_t kLines = 20000;
  auto [to, in] = base::unbounded<core::ToTranslator>();
  auto [events, events_in] = base::unbounded<core::Event>();
  orchestrate::CaptionArgs args;
  args.queue = std::move(in);
  args.events = events;
  args.stop = std::make_shared<std::atomic<bool>>(false);
  args.clock = core::real_clock_ref();
  args.pair = *translate::translator::pack("en-es");
  auto start = Clock::now();
  std::thread thread([args = std::move(args)]() mutable { orchestrate::transcribe(std::move(args)); });
  for (std::uint64_t i = 0; i < kLines; ++i) (void)to.send(line(i, "we need more time for the plan"));
  for (std::uint64_t i = 0; i < kLines; ++i) (void)events_in.recv();
  double ours = std::chrono::duration<double>(Clock::now() - start).count();
  to = {};
  thread.join();

  // Baseline: a thread that only relays each heard line as a caption event.
  auto [to2, in2] = base::unbounded<core::ToTranslator>();
  auto [ev2, ev2_in] = base::unbounded<core::Event>();
  start = Clock::now();
  std::thread relay([in2 = std::move(in2), ev2 = std::move(ev2)]() mutable {
    while (auto m = in2.recv()) {
      auto* l = std::get_if<core::to_translator::Line>(&*m);
      core::Line c;
      c.id = l->line.id;
      c.source = c.target = l->line.text;
      (void)ev2.send(core::event::Line{std::move(c)});
    }
  });
  for (std::uint64_t i = 0; i < kLines; ++i) (void)to2.send(line(i, "we need more time for the plan"));
  for (std::uint64_t i = 0; i < kLines; ++i) (void)ev2_in.recv();
  double bare = std::chrono::duration<double>(Clock::now() - start).count();
  to2 = {};
  relay.join();
  fmt::print("same-language captions: {:.0f} events/s; bare relay: {:.0f} events/s; ratio {:.2f}\n",
             kLines / ours, kLines / bare, (kLines / ours) / (kLines / bare));
}

}  // namespace

int main() {
  caption_rate();
  line_to_caption();
}
