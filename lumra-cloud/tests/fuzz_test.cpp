// Bounded random input from the loopback fakes and into the readers: every outcome is
// an answer or one of the clients' errors, never a crash or a hang.

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "fakes.hpp"
#include "lumra/cloud/gemini.hpp"
#include "lumra/cloud/routes.hpp"
#include "lumra/cloud/soniox.hpp"
#include "lumra/cloud/vertex.hpp"
#include "lumra/cloud/voice.hpp"

namespace lumra::cloud {
namespace {

using namespace std::chrono_literals;
using base::Json;

struct Gen {
  std::mt19937 rng{20261226};
  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  }
  std::string bytes(std::size_t max) {
    std::string s(below(max + 1), '\0');
    for (char& c : s) c = static_cast<char>(below(256));
    return s;
  }
  std::string pick(const std::vector<std::string>& v) { return v[below(v.size())]; }
  // A JSON value of random shape, often near what the services send.
  Json value(int depth = 0) {
    switch (below(depth > 2 ? 6 : 9)) {
      case 0:
        return nullptr;
      case 1:
        return below(2) == 1;
      case 2:
        return static_cast<std::int64_t>(rng()) - (1ll << 31);
      case 3:
        return std::numeric_limits<std::uint64_t>::max() - below(3);
      case 4:
        return 1.5 * static_cast<double>(below(100));
      case 5:
        return pick(
            {"", " ", "<fin>", "<end>", ".", " The", "Dr", "hola", "\xc3\xa9", "c1", "none"});
      case 6: {
        Json a = Json::array();
        for (std::size_t i = below(4); i > 0; --i) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        for (std::size_t i = below(5); i > 0; --i)
          o[pick({"text", "start_ms", "end_ms", "is_final", "language", "tokens", "candidates",
                  "content", "parts", "audio", "isFinal", "contextId", "error", "routes", "budget",
                  "final_audio_proc_ms", "finished", "error_code"})] = value(depth + 1);
        return o;
      }
    }
  }
  std::string body() {
    switch (below(4)) {
      case 0:
        return bytes(300);
      case 1:
        return value().dump();
      case 2:
        return fakes::answer_json({pick({"a", " ", "\n", "x y"})});
      default: {
        std::string s = value().dump();
        if (!s.empty()) s.resize(below(s.size()));  // cut short
        return s;
      }
    }
  }
};

TEST(CloudFuzz, ChatClientsReadRandomAnswers) {
  Gen g;
  fakes::ChatService svc;
  CloudConfig c = CloudConfig::with_key("K");
  c.base_url = svc.url();
  c.ca_pem = svc.ca();
  Cloud cloud = *Cloud::create(c);
  auto tokens = std::make_shared<fakes::FakeTokens>();
  tokens->push(fakes::grant("t", svc.url() + "/v1/m"));
  vertex::VertexConfig vc;
  vc.ca_pem = svc.ca();
  vertex::Vertex v(vc, tokens);
  const std::vector<Message> ask{Message::user("hi")};
  auto check = [](const auto& r) {
    if (!r) {
      EXPECT_TRUE(r.error().message().starts_with("translation request: ")) << r.error().message();
    }
  };
  for (int i = 0; i < 150; ++i) {
    std::string body = g.body();
    switch (i % 4) {
      case 0:
        svc.push(fakes::Reply::json(body));
        check(cloud.complete("m", ask, 8));
        break;
      case 1:
        svc.push(fakes::Reply::json(body));
        check(v.chat(ask, 8));
        break;
      case 2: {
        std::string sse;
        for (std::size_t k = g.below(5); k > 0; --k)
          sse += g.pick({"data: ", "data:", "event: ", ""}) + g.body() + g.pick({"\n", "\r\n", ""});
        svc.push(fakes::Reply::sse({sse}));
        auto answer = cloud.post("m", kStreamGenerate, ask, 8);
        ASSERT_TRUE(answer);
        check(read_stream(*answer, [](std::string_view) {}));
        break;
      }
      default:
        svc.push(fakes::Reply::json(body));
        (void)routes::fetch(svc.url() + "/v2/cloud/routes", svc.ca());
    }
  }
  // A huge answer is read whole.
  svc.push(fakes::Reply::json(fakes::answer_json({std::string(3 << 20, 'a')})));
  auto huge = cloud.complete("m", ask, 8);
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->size(), 3u << 20);
}

TEST(CloudFuzz, RecognitionWorkerReadsRandomFrames) {
  Gen g;
  std::mutex mu;
  std::vector<std::pair<bool, std::string>> frames;
  for (int i = 0; i < 300; ++i) {
    switch (g.below(5)) {
      case 0:
        frames.emplace_back(false, g.bytes(64));
        break;
      case 1:
        frames.emplace_back(true, g.bytes(64));
        break;  // often not UTF-8
      case 2:
        frames.emplace_back(true, std::string(1 << 20, ' ') + "{}");
        break;
      default: {
        Json tokens = Json::array();
        for (std::size_t k = g.below(6); k > 0; --k) tokens.push_back(g.value());
        Json a = {{"tokens", tokens}};
        if (g.below(2)) a["final_audio_proc_ms"] = g.value();
        frames.emplace_back(true, a.dump());
      }
    }
  }
  std::atomic<std::size_t> next{0};
  testing::LoopbackServer server({.tls = true, .http = nullptr, .ws = [&](testing::WsExchange& ex) {
                                    if (!ex.accept() || !ex.read()) return;
                                    for (;;) {
                                      std::size_t i = next++;
                                      if (i >= frames.size()) break;
                                      bool ok = frames[i].first ? ex.send_text(frames[i].second)
                                                                : ex.send_binary(frames[i].second);
                                      if (!ok) return;
                                    }
                                    while (ex.read()) {
                                    }
                                  }});
  auto tokens = std::make_shared<fakes::FakeTokens>();
  tokens->push(fakes::grant("t"));
  soniox::RealtimeConfig c;
  c.url = server.ws_url() + "/transcribe-websocket";
  c.ca_pem = server.ca_pem();
  c.first_backoff = 5ms;
  c.max_backoff = 10ms;
  std::vector<soniox::Status> statuses;
  auto rt = soniox::Realtime::start(c, tokens, [&](const soniox::Status& s) {
    std::lock_guard lk(mu);
    statuses.push_back(s);
  });
  soniox::Position at = 0;
  auto end = std::chrono::steady_clock::now() + 8s;
  while (next.load() < frames.size() && std::chrono::steady_clock::now() < end) {
    rt->feed(at, std::vector<float>(320, 0.1f));
    at += 320;
    (void)rt->heard(at > 8000 ? at - 8000 : 0, at, false);
    (void)rt->ended(0, at);
    std::this_thread::sleep_for(5ms);
  }
  rt.reset();
  std::lock_guard lk(mu);
  for (const auto& s : statuses)
    if (s.kind == soniox::Status::Kind::Failed) {
      EXPECT_TRUE(s.text.starts_with("translation request: ")) << s.text;
    }
}

TEST(CloudFuzz, VoiceClientReadsRandomAnswers) {
  Gen g;
  std::vector<std::string> answers;
  for (int i = 0; i < 200; ++i) {
    Json a = g.value();
    if (g.below(2) && a.is_object()) a["audio"] = g.pick({"AAAA", "AQ==", "A", "@@@@", "", "AQID"});
    if (g.below(4) == 0 && a.is_object()) a["isFinal"] = true;
    answers.push_back(g.below(6) ? a.dump() : g.bytes(40));
  }
  std::atomic<std::size_t> next{0};
  testing::LoopbackServer server({.tls = true, .http = nullptr, .ws = [&](testing::WsExchange& ex) {
                                    if (!ex.accept()) return;
                                    while (auto m = ex.read()) {
                                      if (m->data.find("close_context") == std::string::npos)
                                        continue;
                                      for (int k = 0; k < 20; ++k) {
                                        std::size_t i = next++;
                                        if (i >= answers.size() || !ex.send_text(answers[i])) break;
                                      }
                                      ex.send_text(R"({"isFinal":true})");
                                    }
                                  }});
  class Tokens final : public voice::VoiceTokens {
   public:
    explicit Tokens(std::string e) : e_(std::move(e)) {}
    std::string describe() const override { return "t"; }
    std::expected<voice::VoiceGrant, voice::VoiceError> grant() override {
      return voice::VoiceGrant{"t", e_, "m", {{"en", "v"}}, 3600};
    }
    std::string e_;
  };
  voice::CloudVoiceConfig c;
  c.ca_pem = server.ca_pem();
  c.rest = 0ms;
  c.first_audio_timeout = 300ms;
  c.caption_timeout = 1s;
  voice::CloudVoice v(c, std::make_unique<Tokens>(server.ws_url()));
  for (int i = 0; i < 30 && next.load() < answers.size(); ++i) {
    auto r = v.speak(
        "hello", "en",
        [](std::span<const float> s) {
          for (float x : s) ASSERT_TRUE(x >= -1.0f && x < 1.0f);
        },
        1.0);
    if (!r) {
      EXPECT_NE(r.error().message(), "");
    }
  }
}

TEST(CloudFuzz, PureReadersTakeAnyText) {
  Gen g;
  const std::vector<std::string> words{"",   " ",    ".",      "!",    "?",    "。",  "次",
                                       "Dr", "U",    "S",      " The", " the", " we", "3",
                                       "5",  " and", "Hello.", "\xff", " É"};
  for (int i = 0; i < 2000; ++i) {
    soniox::State s;
    for (std::size_t k = g.below(8); k > 0; --k) {
      soniox::Piece p{g.pick(words), g.below(100), std::nullopt, std::nullopt};
      if (g.below(4))
        p.span = std::pair<soniox::Position, soniox::Position>{g.below(100), g.below(100)};
      (g.below(3) ? s.finals.emplace_back(p) : s.partial.emplace_back(p));
    }
    s.forced_to = g.below(50);
    (void)s.sentence_end(g.below(50), g.below(100));
    for (std::size_t k = 0; k < s.finals.size(); ++k) (void)s.after_abbreviation(k);
    std::string text = g.bytes(30) + g.pick({",", "=", "\n", "-"}) + g.bytes(10);
    (void)voice::parse_voices(text);
    (void)voice::decode_base64(text);
    (void)routes::languages(text);
    (void)routes::parse_route(text);
    Json v = g.value();
    (void)Thinking::from_answer(v);
    (void)text_of(v);
  }
}

}  // namespace
}  // namespace lumra::cloud
