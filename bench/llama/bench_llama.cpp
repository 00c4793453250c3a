// The local model on the tiny GGUF model:
// - our client's time per chat request against the same request sent raw (libcurl
//   alone) to the same llama-server;
// - tokens per second of the linked model against llama-server, same model, same
//   threads;
// - the prompt cache: a second prompt sharing a long prefix against the first.
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "lumra/llama/linked.hpp"
#include "lumra/llama/server.hpp"
#include "lumra/testing/tiny_gguf.hpp"

namespace {

using namespace lumra::llama;
using lumra::translate::translator::Message;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 60;
constexpr std::uint32_t kThreads = 4;
constexpr std::uint32_t kTokens = 16;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

size_t keep(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// The baseline: one plain libcurl POST, shared with nothing of ours.
std::string raw_chat(const std::string& base, const std::string& key, const std::string& body) {
  CURL* c = curl_easy_init();
  curl_slist* h = curl_slist_append(nullptr, ("Authorization: Bearer " + key).c_str());
  h = curl_slist_append(h, "Content-Type: application/json");
  std::string out;
  std::string url = base + "/v1/chat/completions";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  curl_easy_perform(c);
  curl_slist_free_all(h);
  curl_easy_cleanup(c);
  return out;
}

std::string key_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string env = ss.str();
  auto at = env.find("LLAMA_API_KEY=");
  return at == std::string::npos ? "" : env.substr(at + 14, 32);
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const auto tiny = lumra::testing::tiny_gguf(LUMRA_GGUF_PY, LUMRA_LLAMA_VOCAB_DIR);
  ServerConfig config = ServerConfig::make(LUMRA_LLAMA_SERVER, tiny.model);
  config.threads = kThreads;
  config.context = 4096;
  const std::vector<Message> ask = {Message::system("Translate into Korean."),
                                    Message::user("Good morning, everyone.")};

  StopFlag stop{false};
  auto server = LlamaServer::start_unless(config, stop);
  if (!server) {
    fmt::print(stderr, "{}\n", server.error().message());
    return 1;
  }
  LlamaServer& s = **server;
  const std::string key = key_of(s.process()->pid());
  const std::string body = request_body(ask, kTokens, false, false);
  for (int i = 0; i < 5; ++i) {
    (void)s.chat(ask, kTokens);
    raw_chat(s.base(), key, body);
  }
  std::vector<double> ours, raw;
  // Alternating which goes first, so a burst of load on the machine hits both alike.
  for (int i = 0; i < kRounds; ++i) {
    for (int k = 0; k < 2; ++k) {
      auto t0 = Clock::now();
      if ((i + k) % 2 == 0) {
        if (!s.chat(ask, kTokens)) return 1;
        ours.push_back(ms_since(t0));
      } else {
        raw_chat(s.base(), key, body);
        raw.push_back(ms_since(t0));
      }
    }
  }
  const double m_ours = median(ours), m_raw = median(raw);
  fmt::print(
      "chat request, {} tokens, median of {}: ours {:.2f} ms, raw libcurl {:.2f} ms, "
      "ratio {:.3f} (target <= 1.05)\n",
      kTokens, kRounds, m_ours, m_raw, m_ours / m_raw);

  // Generation speed: the server's own figure against the linked model's.
  constexpr std::uint32_t kLong = 128;
  std::vector<double> server_speed;
  for (int i = 0; i < 5; ++i) {
    auto r = raw_chat(s.base(), key, request_body(ask, kLong, false, false));
    auto j = nlohmann::json::parse(r, nullptr, false);
    if (j.is_object() && j.contains("timings")) {
      server_speed.push_back(j["timings"].value("predicted_per_second", 0.0));
    }
  }
  server->reset();

  register_linked();
  auto linked = in_process::load(config, stop);
  if (!linked) {
    fmt::print(stderr, "{}\n", linked.error().message());
    return 1;
  }
  std::vector<double> linked_speed;
  for (int i = 0; i < 5; ++i) {
    std::vector<Message> fresh = {Message::system(fmt::format("Round {}.", i)), ask[1]};
    if (!(*linked)->chat(fresh, kLong)) return 1;
    linked_speed.push_back((*linked)->generation_speed().value_or(0));
  }
  const double ts_linked = median(linked_speed), ts_server = median(server_speed);
  fmt::print(
      "generation, {} tokens, {} threads: linked {:.0f} tok/s, llama-server {:.0f} tok/s, "
      "ratio {:.3f}\n",
      kLong, kThreads, ts_linked, ts_server, ts_linked / ts_server);

  // The prompt cache: a long shared system prompt, then a new question after it.
  std::string prefix;
  for (int i = 0; i < 120; ++i)
    prefix += fmt::format("Rule {}: keep names and numbers as they are. ", i);
  std::vector<double> cold, warm;
  for (int i = 0; i < 5; ++i) {
    std::vector<Message> first = {Message::system(fmt::format("Set {}. {}", i, prefix)),
                                  Message::user("First line.")};
    std::vector<Message> second = {first[0], Message::user("Second line.")};
    auto t0 = Clock::now();
    if (!(*linked)->chat(first, 1)) return 1;
    cold.push_back(ms_since(t0));
    t0 = Clock::now();
    if (!(*linked)->chat(second, 1)) return 1;
    warm.push_back(ms_since(t0));
  }
  fmt::print(
      "prompt cache, ~{} prompt tokens: first {:.2f} ms, second sharing the prefix "
      "{:.2f} ms, saving x{:.1f}\n",
      prefix.size() / 4, median(cold), median(warm), median(cold) / median(warm));
  return 0;
}
