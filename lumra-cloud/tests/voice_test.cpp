#include "lumra/cloud/voice.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <cmath>
#include <deque>
#include <mutex>

#include "lumra/base/json.hpp"
#include "lumra/testing/loopback_server.hpp"

namespace lumra::cloud::voice {
namespace {

using namespace std::chrono_literals;
using base::Json;
using testing::LoopbackServer;
using testing::WsExchange;

std::string b64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TEST(VoiceSetting, ParsesTheUsersVoices) {
  EXPECT_EQ(parse_voices("EN = voice_1,\n ko=vb, bad item, x=, =y, es=a b"),
            (Voices{{"en", "voice_1"}, {"ko", "vb"}}));
  EXPECT_EQ(parse_voices("en=a\r\nen=b"), (Voices{{"en", "b"}}));
  EXPECT_EQ(parse_voices("fr=v=w,de=ok"), (Voices{{"de", "ok"}}));
  EXPECT_TRUE(parse_voices("").empty());
}

TEST(VoiceSetting, DecodesOnlyStandardBase64) {
  EXPECT_EQ(decode_base64("AQID"), std::string("\x01\x02\x03"));
  EXPECT_EQ(decode_base64("AQI="), std::string("\x01\x02"));
  EXPECT_EQ(decode_base64("AQ=="), std::string("\x01"));
  EXPECT_EQ(decode_base64(""), std::string());
  for (const char* bad : {"AQ", "AQ=", "A===", "AQ==AQ==", "AQI-", "AQ_=", "AR==", "AQJ=", " AQID"})
    EXPECT_EQ(decode_base64(bad), std::nullopt) << bad;
}

// A voice service on loopback: one script per connection, and what it saw.
struct Service {
  using Script = std::function<void(WsExchange&, int index, Service&)>;
  explicit Service(Script s, bool tls = true)
      : script(std::move(s)), server({.tls = tls, .http = nullptr, .ws = [this](WsExchange& ex) {
                                        int index = next++;
                                        {
                                          std::lock_guard lk(mu);
                                          targets.push_back(std::string(ex.request().target()));
                                        }
                                        script(ex, index, *this);
                                      }}) {}

  // Reads one caption's three messages; nothing when the link ended first.
  std::optional<Json> caption(WsExchange& ex) {
    std::optional<Json> first;
    for (int i = 0; i < 3; ++i) {
      auto m = ex.read();
      if (!m) return std::nullopt;
      Json j = Json::parse(m->data, nullptr, false);
      if (j.contains("close_socket")) return std::nullopt;
      if (i == 0) first = j;
    }
    std::lock_guard lk(mu);
    captions.push_back(*first);
    return first;
  }
  std::vector<Json> seen() {
    std::lock_guard lk(mu);
    return captions;
  }

  Script script;
  std::atomic<int> next{0};
  std::mutex mu;
  std::vector<std::string> targets;
  std::vector<Json> captions;
  LoopbackServer server;
};

class Tokens final : public VoiceTokens {
 public:
  Tokens(std::string endpoint, Voices voices, std::string token = "vt-SECRET")
      : endpoint_(std::move(endpoint)), voices_(std::move(voices)), token_(std::move(token)) {}
  std::string describe() const override { return "voice tokens"; }
  std::expected<VoiceGrant, VoiceError> grant() override {
    ++*asked;
    return VoiceGrant{token_ + std::to_string(*asked), endpoint_, "eleven_flash", voices_, 3600};
  }
  std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);

 private:
  std::string endpoint_;
  Voices voices_;
  std::string token_;
};

struct Rig {
  explicit Rig(Service::Script s, Voices grant_voices = {{"en", "v-en"}}, Voices own = {},
               std::string token = "vt-SECRET")
      : svc(std::move(s)) {
    auto t = std::make_unique<Tokens>(svc.server.ws_url(), std::move(grant_voices), token);
    asked = t->asked;
    CloudVoiceConfig c;
    c.voices = std::move(own);
    c.ca_pem = svc.server.ca_pem();
    c.first_audio_timeout = 400ms;
    c.caption_timeout = 2s;
    voice = std::make_unique<CloudVoice>(c, std::move(t));
  }
  std::expected<void, VoiceError> say(std::string_view lang, double speed = 1.0) {
    return voice->speak(
        "  Hello there. ", lang,
        [this](std::span<const float> s) { runs.emplace_back(s.begin(), s.end()); }, speed);
  }
  Service svc;
  std::shared_ptr<std::atomic<int>> asked;
  std::unique_ptr<CloudVoice> voice;
  std::vector<std::vector<float>> runs;
};

// Answers every caption with this audio and a final mark.
Service::Script answering(std::vector<Json> answers) {
  return [answers](WsExchange& ex, int, Service& svc) {
    if (!ex.accept()) return;
    while (auto c = svc.caption(ex)) {
      for (Json a : answers) {
        if (a.value("contextId", "") == "$") a["contextId"] = (*c)["context_id"];
        ex.send_text(a.dump());
      }
    }
  };
}

std::string error_of(const std::expected<void, VoiceError>& r) {
  return r ? "ok" : r.error().message();
}

TEST(CloudVoice, SpeaksOverOneSocketAndCarriesOddBytes) {
  Rig rig(answering({{{"contextId", "$"}, {"audio", b64(std::string("\x00\x40\x00", 3))}},
                     {{"context_id", "c-other"}, {"audio", b64("\xff\x7f")}},
                     {{"audio", b64("\x80")}},
                     {{"contextId", "$"}, {"isFinal", true}}}));
  ASSERT_EQ(error_of(rig.say("en-US", 2.0)), "ok");
  ASSERT_EQ(rig.runs.size(), 2u);
  EXPECT_EQ(rig.runs[0], std::vector<float>{0.5f});
  EXPECT_EQ(rig.runs[1], std::vector<float>{-1.0f});
  ASSERT_EQ(error_of(rig.say("en", 0.5)), "ok");
  ASSERT_EQ(error_of(rig.say("en", std::nan(""))), "ok");
  EXPECT_EQ(rig.svc.next.load(), 1);
  EXPECT_EQ(*rig.asked, 1);
  auto seen = rig.svc.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (Json{{"text", "Hello there. "},
                           {"context_id", "c1"},
                           {"voice_settings", {{"speed", 1.2}}}}));
  EXPECT_EQ(seen[1]["voice_settings"]["speed"], 0.7);
  EXPECT_EQ(seen[2]["context_id"], "c3");
  EXPECT_EQ(seen[2]["voice_settings"]["speed"], 1.0);
  EXPECT_EQ(rig.svc.targets[0],
            "/v1/text-to-speech/v-en/multi-stream-input?model_id=eleven_flash&output_format="
            "pcm_24000&inactivity_timeout=180&single_use_token=vt-SECRET1");
}

TEST(CloudVoice, PicksVoicesByLanguageAndEncodesTheUrl) {
  Json done = {{"audio", b64("\x01\x02")}, {"isFinal", true}};
  Rig rig(answering({done}), {{"en", "v en/1"}, {"pt", "v-pt"}}, {{"ko", "own-ko"}}, "t&k=1 é");
  ASSERT_EQ(error_of(rig.say("pt-BR")), "ok");
  ASSERT_EQ(error_of(rig.say("pt_BR")), "ok");
  ASSERT_EQ(error_of(rig.say("EN")), "ok");  // another voice: another socket
  ASSERT_EQ(error_of(rig.say("ko")), "ok");
  ASSERT_EQ(rig.svc.targets.size(), 3u);
  EXPECT_TRUE(rig.svc.targets[0].starts_with("/v1/text-to-speech/v-pt/")) << rig.svc.targets[0];
  EXPECT_TRUE(rig.svc.targets[0].ends_with("single_use_token=t%26k%3D1%20%C3%A91"))
      << rig.svc.targets[0];
  EXPECT_TRUE(rig.svc.targets[1].starts_with("/v1/text-to-speech/v%20en%2F1/"));
  EXPECT_TRUE(rig.svc.targets[2].starts_with("/v1/text-to-speech/own-ko/"));

  // Once the grant's voices are known, a language without one opens nothing.
  auto none = rig.say("fr");
  EXPECT_EQ(error_of(none), "no cloud voice for fr");
  EXPECT_EQ(rig.svc.next.load(), 3);
  EXPECT_EQ(error_of(rig.say("ko")), "ok");  // no rest after NoVoice
}

TEST(CloudVoice, FailuresRestTheClient) {
  struct Case {
    const char* name;
    std::vector<Json> answers;
    std::string want;
  };
  const std::vector<Case> cases{
      {"silent", {}, "cloud voice: no speech in time"},
      {"final only", {{{"isFinal", true}}}, "cloud voice: no speech for the caption"},
      {"error", {{{"error", "quota"}}}, "cloud voice: the provider reported an error"},
      {"message",
       {{{"message", "bad"}, {"contextId", "$"}}},
       "cloud voice: the provider reported an error"},
      {"base64", {{{"audio", "@@@="}}}, "cloud voice: speech that is not base64"},
  };
  for (const Case& c : cases) {
    Rig rig(answering(c.answers));
    EXPECT_EQ(error_of(rig.say("en")), c.want) << c.name;
    EXPECT_EQ(error_of(rig.say("en")), "cloud voice not tried now") << c.name;
    EXPECT_EQ(rig.svc.next.load(), 1) << c.name;
  }
}

TEST(CloudVoice, ConnectionFailuresNeverShowTheToken) {
  struct Case {
    const char* name;
    Service::Script script;
    std::string want;
  };
  const std::vector<Case> cases{
      {"refused", [](WsExchange& ex, int, Service&) { ex.refuse(403); }, "cloud voice: HTTP 403"},
      {"closed",
       [](WsExchange& ex, int, Service& s) {
         ex.accept();
         s.caption(ex);
         ex.close(4001, "bye");
       },
       "cloud voice: the connection closed (4001)"},
      {"dropped",
       [](WsExchange& ex, int, Service& s) {
         ex.accept();
         s.caption(ex);
         ex.drop();
       },
       "cloud voice: the connection closed"},
  };
  for (const Case& c : cases) {
    Rig rig(c.script);
    auto r = rig.say("en");
    EXPECT_EQ(error_of(r), c.want) << c.name;
    EXPECT_EQ(error_of(r).find("vt-SECRET"), std::string::npos);
  }
  // In the clear to another machine the token is not sent.
  CloudVoiceConfig cfg;
  CloudVoice clear(cfg, std::make_unique<Tokens>("ws://192.0.2.1", Voices{{"en", "v"}}));
  EXPECT_EQ(error_of(clear.speak(
                "x", "en", [](std::span<const float>) {}, 1.0)),
            "cloud voice: the token is sent only over wss");
  CloudVoice bad(cfg, std::make_unique<Tokens>("https://example.invalid", Voices{{"en", "v"}}));
  EXPECT_EQ(error_of(bad.speak(
                "x", "en", [](std::span<const float>) {}, 1.0)),
            "cloud voice: unusable endpoint");
}

TEST(CloudVoice, StaleSocketGetsOneRetryOnANewOne) {
  Json done = {{"audio", b64("\x01\x02")}, {"isFinal", true}};
  Rig rig([&](WsExchange& ex, int index, Service& s) {
    ex.accept();
    if (auto c = s.caption(ex)) {
      Json a = done;
      a["contextId"] = (*c)["context_id"];
      ex.send_text(a.dump());
    }
    if (index == 0) {
      ex.drop();  // goes away between captions
      return;
    }
    while (s.caption(ex)) ex.send_text(done.dump());
  });
  ASSERT_EQ(error_of(rig.say("en")), "ok");
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(error_of(rig.say("en")), "ok");
  EXPECT_EQ(rig.svc.next.load(), 2);
  auto seen = rig.svc.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1]["context_id"], "c3");
}

TEST(CloudVoice, PoisonedLockIsReported) {
  Json done = {{"audio", b64("\x01\x02")}, {"isFinal", true}};
  Rig rig(answering({done}));
  EXPECT_THROW((void)rig.voice->speak(
                   "x", "en", [](std::span<const float>) { throw 1; }, 1.0),
               int);
  EXPECT_EQ(error_of(rig.say("en")), "cloud voice: lock poisoned");
}

}  // namespace
}  // namespace lumra::cloud::voice
