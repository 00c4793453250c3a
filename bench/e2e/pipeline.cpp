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

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstring>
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

}  // namespace

int main(int argc, char** argv) {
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
