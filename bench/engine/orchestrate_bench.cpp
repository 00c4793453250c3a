// Translation orchestration figures: the time from a final line to its caption event
// through the translation thread, against the raw chat request for the same text, once
// on the real llama server with the tiny model (whose gibberish draws re-asks) and once
// on a loopback stand-in of the server that answers each line with a valid translation
// at once, so that the second ratio is the orchestration's own overhead; and the caption
// events per second of the same-language caption thread, against a bare relay of the
// same messages.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "lumra/engine/orchestrate/captions.hpp"
#include "lumra/engine/orchestrate/session.hpp"
#include "lumra/testing/temp_dir.hpp"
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

const std::vector<std::pair<std::string, std::string>> kTexts = {
    {"We need more time.", "Necesitamos más tiempo."},
    {"The plan is ready.", "El plan está listo."},
    {"See you tomorrow.", "Hasta mañana."},
    {"Thank you for your help.", "Gracias por tu ayuda."}};

// Chat requests the stand-in has answered so far, from its record of requests.
std::size_t chat_requests(const std::filesystem::path& record) {
  std::ifstream f(record);
  std::string line;
  std::size_t n = 0;
  while (std::getline(f, line)) n += line.starts_with("POST /v1/chat/completions") ? 1 : 0;
  return n;
}

// `server` is the server program; `record`, when set, is where it writes its requests.
void line_to_caption(const char* label, const std::string& server,
                     const std::optional<std::filesystem::path>& record) {
  auto model = testing::tiny_gguf(LUMRA_GGUF_PY, LUMRA_LLAMA_VOCAB_DIR);
  auto config = core::EngineConfig::make("/unused", server, model.model);
  config.pack = *core::pack("en-es");
  config.server_choice = false;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto translator = orchestrate::start_translator(config, stop);
  if (!translator) {
    std::fprintf(stderr, "no server: %s\n", translator.error().message().c_str());
    return;
  }
  const int kRounds = std::getenv("ORCH_ROUNDS") ? std::atoi(std::getenv("ORCH_ROUNDS")) : 5;
  // Raw: the same request the translator makes, straight to the shared server.
  std::atomic<bool> no{false};
  auto raw = llama::SharedServer::join(orchestrate::llama_config(config.server), false, no);
  const std::size_t before_raw = record ? chat_requests(*record) : 0;
  std::vector<double> raw_ms;
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& [t, _] : kTexts) {
      auto request = (*translator)->request("", t);
      auto start = Clock::now();
      (void)raw->chat(request, 300);
      raw_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  const std::size_t raw_requests = record ? chat_requests(*record) - before_raw : 0;
  auto [to, in] = base::unbounded<core::ToTranslator>();
  auto [events, events_in] = base::unbounded<core::Event>();
  orchestrate::TranslationArgs args;
  args.queue = std::move(in);
  args.events = events;
  args.stop = stop;
  args.clock = core::real_clock_ref();
  args.pair = *translate::translator::pack("en-es");
  args.pace.drafts_on = false;
  std::thread thread(
      [args = std::move(args)]() mutable { orchestrate::translate(std::move(args)); });
  auto loaded = std::make_unique<orchestrate::Loaded>();
  loaded->translator = std::move(*translator);
  (void)to.send(core::to_translator::Translator{std::move(loaded)});
  const std::size_t before_ours = record ? chat_requests(*record) : 0;
  std::vector<double> ours_ms;
  std::uint64_t id = 0;
  std::size_t translated = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& [t, answer] : kTexts) {
      auto start = Clock::now();
      (void)to.send(line(id, t));
      while (auto e = events_in.recv_timeout(60s)) {
        auto* l = std::get_if<core::event::Line>(&*e);
        if (l && l->line.id == id) {
          translated += l->line.target == answer ? 1 : 0;
          break;
        }
      }
      ours_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      ++id;
    }
  }
  const std::size_t our_requests = record ? chat_requests(*record) - before_ours : 0;
  stop->store(true);
  to = {};
  thread.join();
  double r = median(raw_ms), o = median(ours_ms);
  fmt::print(
      "{}: final line to caption event {:.2f} ms median; raw chat request {:.2f} ms; "
      "ratio {:.2f}\n",
      label, o, r, o / r);
  if (record) {
    fmt::print(
        "  chat requests for {} lines: orchestrated {}, raw {}; lines shown with the "
        "stand-in's translation: {}\n",
        std::size_t(kRounds) * kTexts.size(), our_requests, raw_requests, translated);
  }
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
  std::thread thread(
      [args = std::move(args)]() mutable { orchestrate::transcribe(std::move(args)); });
  for (std::uint64_t i = 0; i < kLines; ++i)
    (void)to.send(line(i, "we need more time for the plan"));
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
  for (std::uint64_t i = 0; i < kLines; ++i)
    (void)to2.send(line(i, "we need more time for the plan"));
  for (std::uint64_t i = 0; i < kLines; ++i) (void)ev2_in.recv();
  double bare = std::chrono::duration<double>(Clock::now() - start).count();
  to2 = {};
  relay.join();
  fmt::print("same-language captions: {:.0f} events/s; bare relay: {:.0f} events/s; ratio {:.2f}\n",
             kLines / ours, kLines / bare, (kLines / ours) / (kLines / bare));
}

}  // namespace

int main() {
  // The stand-in first, so that no llama server of the other run is still winding down.
  {
    // The stand-in answers every line with its translation at once.
    testing::TempDir dir;
    const auto table = dir.path() / "answers.tsv";
    const auto record = dir.path() / "requests.log";
    {
      std::ofstream out(table);
      for (const auto& [t, answer] : kTexts) out << t << '\t' << answer << '\n';
    }
    ::setenv("FAKE_CHAT_TABLE", table.c_str(), 1);
    ::setenv("FAKE_RECORD", record.c_str(), 1);
    line_to_caption("loopback stand-in, valid answers", LUMRA_FAKE_LLAMA_SERVER, record);
    ::unsetenv("FAKE_CHAT_TABLE");
    ::unsetenv("FAKE_RECORD");
  }
  if (std::getenv("ORCH_ONLY_FAKE")) return 0;
  line_to_caption("real llama server, tiny model", LUMRA_LLAMA_SERVER, std::nullopt);
  caption_rate();
}
