// The baseline of the latency benchmark: the program's parts called directly, with
// nothing of the program between them. Sound from the default source through the
// capture, the listener that cuts it into utterances, the recogniser of the folder in
// argv[1], the translator over llama-server (argv[2]) with the model argv[3], and one
// bare WebKitGTK page that shows each line with its translation. Writes "ready" to
// standard error once everything is loaded and listening.
//
//   lumra_e2e_bench_pipeline FOLDER LLAMA_SERVER MODEL [CLOSE_MS]
//
// CLOSE_MS is the quiet that ends an utterance (1000 by default, the listener's usual).
//
//   lumra_e2e_bench_pipeline --file WAV FOLDER
//
// The same listener and recogniser on a 16 kHz mono 16-bit WAV file as fast as they take
// it, with no page: prints the media's length, the time to load and the time to caption.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "bare_page.hpp"
#include "lumra/asr/family.hpp"
#include "lumra/audio/capture.hpp"
#include "lumra/llama/server.hpp"
#include "lumra/translate/translator/pairs.hpp"
#include "lumra/translate/translator/translator.hpp"
#include "lumra/vad/listener.hpp"

namespace {

using namespace std::chrono_literals;
namespace translator = lumra::translate::translator;

const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title><style>"
    "body{background:#0d0f14;color:#fff;font:20px sans-serif}.en{opacity:.7;font-size:15px}"
    "</style></head><body><div id=\"hist\"></div><script>"
    "window.show = (id, heard, caption) => {"
    " const r = document.createElement('div'); r.className = 'r'; r.id = 'l' + id;"
    " r.innerHTML = '<div class=\"cap\"><span class=\"ct\"></span></div><div class=\"en\"></div>';"
    " r.querySelector('.ct').textContent = caption; r.querySelector('.en').textContent = heard;"
    " document.getElementById('hist').append(r); };"
    "addEventListener('load', () => webkit.messageHandlers.bench.postMessage('loaded'));"
    "</script></body></html>";

WebKitWebView* g_view = nullptr;
std::atomic<bool> g_loaded{false};

void loaded(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) { g_loaded = true; }

void fail(const std::string& what) {
  std::fprintf(stderr, "pipeline: %s\n", what.c_str());
  std::fflush(stderr);
  std::exit(1);
}

// Hands one line to the page on the main loop.
void show(int id, const std::string& heard, const std::string& caption) {
  auto* script =
      new std::string("show(" + std::to_string(id) + ", " + nlohmann::json(heard).dump() + ", " +
                      nlohmann::json(caption).dump() + ")");
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* s = static_cast<std::string*>(data);
        webkit_web_view_evaluate_javascript(g_view, s->c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
        delete s;
        return G_SOURCE_REMOVE;
      },
      script);
}

void listen(std::string folder, std::string server_program, std::string model,
            std::uint32_t close_ms) {
  auto recognizer =
      lumra::asr::family::load(lumra::asr::Family::Parakeet, folder, "en", lumra::runtime::Cpu{});
  if (!recognizer) fail(recognizer.error().message());
  lumra::llama::StopFlag stop{false};
  auto server = lumra::llama::LlamaServer::start_unless(
      lumra::llama::ServerConfig::make(server_program, model), stop);
  if (!server) fail(server.error().message());
  auto pack = translator::pack("en-es");
  if (!pack) fail("no en-es pair");
  translator::Translator<std::shared_ptr<lumra::llama::LlamaServer>> translate(*server, *pack);
  auto listener = lumra::vad::Listener::create(lumra::vad::Thresholds{0.5f, 300, 100}, close_ms,
                                               lumra::vad::kLongestUnitMs);
  if (!listener) fail(listener.error().message());
  auto capture = lumra::audio::Capture::start({});
  if (!capture) fail("no capture");
  while (!g_loaded) std::this_thread::sleep_for(10ms);
  std::fputs("ready\n", stderr);
  std::fflush(stderr);
  int id = 0;
  while (auto frame = capture->frames.recv()) {
    auto outcome = listener->push(*frame);
    if (!outcome) fail(outcome.error().message());
    if (!outcome->unit) continue;
    const auto closed = std::chrono::steady_clock::now();
    auto heard = (*recognizer)->recognize(outcome->unit->samples);
    const auto recognised = std::chrono::steady_clock::now();
    if (!heard) fail(heard.error().message());
    const std::string text = heard->text();
    if (text.empty()) continue;
    auto said = translate.translate(text);
    const auto translated = std::chrono::steady_clock::now();
    std::fprintf(stderr, "line %d: recognised in %.0f ms, translated in %.0f ms\n", id,
                 std::chrono::duration<double, std::milli>(recognised - closed).count(),
                 std::chrono::duration<double, std::milli>(translated - recognised).count());
    show(id++, text, said ? said->text : text);
  }
}

// The samples of the WAV file's data chunk; the bench writes the file itself.
std::vector<float> samples_of(const std::string& wav) {
  const auto data = wav.find("data");
  if (data == std::string::npos || data + 8 > wav.size()) fail("no data chunk in the WAV file");
  std::vector<float> out((wav.size() - data - 8) / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::int16_t v = 0;
    std::memcpy(&v, wav.data() + data + 8 + 2 * i, 2);
    out[i] = static_cast<float>(v) / 32768.0f;
  }
  return out;
}

int caption_file(const std::string& wav, const std::string& folder) {
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  const auto begun = Clock::now();
  std::ifstream in(wav, std::ios::binary);
  const std::vector<float> samples =
      samples_of(std::string(std::istreambuf_iterator<char>(in), {}));
  auto recognizer =
      lumra::asr::family::load(lumra::asr::Family::Parakeet, folder, "en", lumra::runtime::Cpu{});
  if (!recognizer) fail(recognizer.error().message());
  auto listener =
      lumra::vad::Listener::create(lumra::vad::Thresholds{0.5f, 300, 100},
                                   lumra::vad::kNormalCloseMs, lumra::vad::kLongestUnitMs);
  if (!listener) fail(listener.error().message());
  const auto loaded = Clock::now();
  constexpr std::size_t kFrame = 512;
  int lines = 0;
  auto hear = [&](const lumra::vad::Outcome& outcome) {
    if (!outcome.unit) return;
    auto heard = (*recognizer)->recognize(outcome.unit->samples);
    if (!heard) fail(heard.error().message());
    lines += heard->text().empty() ? 0 : 1;
  };
  // The file ends in quiet long enough to close its last utterance: a second more of it.
  const std::vector<float> tail(16000 + kFrame, 0.0f);
  for (const auto* part : {&samples, &tail})
    for (std::size_t at = 0; at + kFrame <= part->size(); at += kFrame) {
      auto outcome = listener->push(std::span(part->data() + at, kFrame));
      if (!outcome) fail(outcome.error().message());
      hear(*outcome);
    }
  const auto done = Clock::now();
  std::printf("media %.1f s, loaded in %.0f ms, captioned in %.0f ms, %d lines\n",
              static_cast<double>(samples.size()) / 16000.0, ms(loaded - begun), ms(done - loaded),
              lines);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--file") == 0) return caption_file(argv[2], argv[3]);
  if (argc != 4 && argc != 5)
    fail("usage: lumra_e2e_bench_pipeline FOLDER LLAMA_SERVER MODEL [CLOSE_MS]");
  const auto close_ms =
      argc == 5 ? static_cast<std::uint32_t>(std::stoul(argv[4])) : lumra::vad::kNormalCloseMs;
  gtk_init(&argc, &argv);
  g_view = lumra::bench::bare_window(kPage, loaded);
  // The listening thread blocks on the capture for as long as the process lives.
  std::thread(listen, argv[1], argv[2], argv[3], close_ms).detach();
  gtk_main();
  return 0;
}
