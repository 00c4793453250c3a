#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <mutex>
#include <random>

#include "fake_service.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/loopback_server.hpp"
#include "lumra/testing/ports.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "privacy/service.hpp"
#include "privacy/service_client.hpp"

namespace lumra::privacy {
namespace {

using base::Json;

TEST(ServiceClient, BuildsRequestsAndReadsAnswers) {
  FakeService svc;
  auto c = svc.client("///");
  ASSERT_TRUE(c.crash_report("report text"));
  auto seen = svc.last();
  EXPECT_EQ(seen.target, "/v2/crash-report");
  EXPECT_EQ(seen.content_type, "application/json");
  EXPECT_EQ(seen.body, R"({"platform":"linux","report":"report text","version":"0.1.6"})");

  svc.answer(200, "{}");
  EXPECT_EQ(c.usage(base::OrderedJson{{"id", "x"}}), true);
  EXPECT_EQ(svc.last().target, "/v1/usage");
  svc.answer(200, R"({"counted": false})");
  EXPECT_EQ(c.usage(base::OrderedJson::object()), false);

  svc.answer(200, R"({"stored": 7})");
  EXPECT_EQ(c.improve(base::OrderedJson{{"lines", base::OrderedJson::array()}}), 7u);
  for (const char* bad : {R"({"stored": -1})", R"({"stored": 1.5})", "{}", "[]"}) {
    svc.answer(200, bad);
    EXPECT_EQ(c.improve(base::OrderedJson::object()).error(),
              ServiceClientError::unexpected("no count"))
        << bad;
  }
  svc.answer(200, R"({"deleted": 3})");
  EXPECT_EQ(c.improve_delete("abc"), 3u);
  EXPECT_EQ(svc.last().body, R"({"contributor":"abc"})");
  EXPECT_EQ(svc.last().target, "/v2/improve/delete");

  svc.answer(200, R"({"name": "desk-7.lan"})");
  EXPECT_EQ(c.lan_name("192.168.1.7"), "desk-7.lan");
  EXPECT_EQ(svc.last().body, R"({"address":"192.168.1.7"})");
  svc.answer(200, "{}");
  EXPECT_EQ(c.lan_name("192.168.1.7").error(), ServiceClientError::unexpected("no name"));

  svc.answer(200, R"({"status": "pending", "retry_after": 5, "certificate": null})");
  std::vector<std::uint8_t> csr = {0xfb, 0xff, 0x00, 0x41};
  auto cert = c.lan_certificate(csr);
  ASSERT_TRUE(cert);
  EXPECT_EQ(*cert, (LanCertificate{"pending", std::nullopt, 5u}));
  EXPECT_EQ(svc.last().body, R"({"csr":"-_8AQQ"})");
  svc.answer(200, R"({"status": "issued", "certificate": "PEM"})");
  EXPECT_EQ(c.lan_certificate(std::nullopt)->certificate, "PEM");
  EXPECT_EQ(svc.last().body, "{}");
  svc.answer(200, R"({"certificate": "PEM"})");
  EXPECT_EQ(c.lan_certificate(std::nullopt).error().kind(), ServiceClientError::Kind::Unexpected);
}

TEST(ServiceClient, FailuresAreValues) {
  FakeService svc;
  auto c = svc.client();
  svc.answer(503, "<html>busy</html>");
  auto e = c.crash_report("x").error();
  EXPECT_EQ(e.kind(), ServiceClientError::Kind::Unexpected);
  EXPECT_TRUE(e.detail().starts_with("HTTP 503: ")) << e.detail();

  svc.answer(403, R"({"error": "forbidden_region", "message": "Not here."})");
  e = c.crash_report("x").error();
  EXPECT_EQ(e, ServiceClientError::rejected("forbidden_region", "Not here."));
  EXPECT_EQ(e.message(), "Not here.");
  EXPECT_EQ(service::server_code(e), "forbidden_region");

  svc.answer(500, "{}");
  EXPECT_EQ(c.crash_report("x").error(), ServiceClientError::rejected("http_500", "HTTP 500"));

  // Nobody listens on a freed port: no answer at all.
  auto port = testing::free_port();
  ServiceClient nobody(fmt::format("https://127.0.0.1:{}", port), "linux", "0.1.6");
  e = nobody.crash_report("x").error();
  EXPECT_EQ(e.kind(), ServiceClientError::Kind::Unreachable);
  EXPECT_TRUE(e.message().starts_with("the online service could not be reached: "));
  EXPECT_EQ(service::server_code(e), "network");
  EXPECT_EQ(service::server_code(ServiceClientError::unexpected("x")), "network");
}

TEST(ServiceClient, RandomAndLargeAnswersNeverCrash) {
  FakeService svc;
  auto c = svc.client();
  std::mt19937 rng(28);
  const std::string pieces[] = {"{", "}",         "\"stored\"", ":", "5",    "-",    ".", "[",
                                "]", "\"error\"", "\"x\"",      ",", "null", "\xc3", " "};
  for (int i = 0; i < 150; ++i) {
    std::string body;
    int n = static_cast<int>(rng() % 10);
    for (int k = 0; k < n; ++k) body += pieces[rng() % std::size(pieces)];
    svc.answer(rng() % 2 ? 200 : 400 + rng() % 200, body);
    auto r = c.improve(base::OrderedJson::object());
    if (r) {
      EXPECT_EQ(*r, 5u);
    }
  }
  svc.answer(200, R"({"stored": 2, "pad": ")" + std::string(100000, 'p') + "\"}");
  EXPECT_EQ(c.improve(base::OrderedJson::object()), 2u);
}

TEST(ServiceClient, WritesPrivateFiles) {
  testing::TempDir dir;
  auto path = dir / "a" / "b" / "cert.pem";
  ASSERT_TRUE(write_private(path, "secret"));
  EXPECT_EQ(testing::read_file(path), "secret");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto wide = dir / "wide.pem";
  testing::write_file(wide, "old");
  ::chmod(wide.c_str(), 0644);
  ASSERT_TRUE(write_private(wide, "new"));
  ASSERT_EQ(::stat(wide.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(testing::read_file(wide), "new");
  EXPECT_GT(unix_now(), 1700000000u);
}

TEST(ServiceBridges, ServerAddress) {
  using testing::ScopedEnv;
  {
    ScopedEnv env("LUMRA_SERVICE_SERVER", nullptr);
    EXPECT_EQ(service::server(), std::string(service::kBuiltInServer));
  }
  {
    ScopedEnv env("LUMRA_SERVICE_SERVER", "  https://svc.example.test//  ");
    EXPECT_EQ(service::server(), "https://svc.example.test");
    Policy offline;
    offline.offline = true;
    EXPECT_EQ(service::reachable_server(offline), std::nullopt);
    EXPECT_TRUE(service::reachable_server(Policy{}));
  }
  for (const char* v : {"", "http://svc.example.test", "ftp://x"}) {
    ScopedEnv env("LUMRA_SERVICE_SERVER", v);
    EXPECT_EQ(service::server(), std::nullopt) << v;
  }
}

TEST(ServiceBridges, CallsThroughTheBridges) {
  FakeService svc;
  service::set_options(ServiceOptions{std::chrono::milliseconds(15000), svc.server->ca_pem()});
  const std::string base = svc.server->http_url();
  svc.answer(200, "{}");
  EXPECT_TRUE(service::send_crash_report(base, "text"));
  EXPECT_NE(svc.last().body.find("\"version\":\"0.1.6\""), std::string::npos);
  svc.answer(429, R"({"error": "rate_limited"})");
  EXPECT_EQ(service::send_improvement(base, base::OrderedJson::object()).error(), "rate_limited");
  svc.answer(200, R"({"deleted": 4})");
  EXPECT_EQ(service::delete_improvement(base, "id"), 4u);

  auto shared = std::make_shared<service::SharedClient>(service::client_for(base));
  auto lan = service::lan_server(shared);
  ASSERT_TRUE(lan);
  svc.answer(200, R"({"name": "n"})");
  EXPECT_EQ(lan->name("10.0.0.2"), "n");
  EXPECT_EQ(service::lan_server(nullptr), std::nullopt);
  // A holder that failed leaves the client unusable, and no request is made.
  try {
    auto g = shared->slot().lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  auto before = svc.count();
  EXPECT_EQ(lan->name("10.0.0.2").error().kind(), ServiceClientError::Kind::Unexpected);
  EXPECT_EQ(svc.count(), before);
  EXPECT_EQ(service::lan_server(shared), std::nullopt);
  service::set_options({});
}

TEST(ServiceBridges, CloudVoiceRefusalsAreToldOnce) {
  using cloud::voice::VoiceError;
  std::vector<std::expected<void, VoiceError>> outcomes = {
      std::unexpected(VoiceError::failed("HTTP 403")),
      std::unexpected(VoiceError::failed("HTTP 401")),
      {},
      std::unexpected(VoiceError::failed("HTTP 403")),
      std::unexpected(VoiceError::failed("host not found"))};
  std::size_t next = 0;
  std::vector<Json> emitted;
  service::CloudSpeech speech(
      [&](std::string_view, std::string_view, const cloud::voice::Sink& sink, double) {
        std::vector<float> samples(3, 0.5f);
        sink(samples);
        return outcomes[next++];
      },
      [&](const std::string& event, const Json& payload) {
        EXPECT_EQ(event, "engine");
        emitted.push_back(payload);
      });
  std::vector<service::AudioChunk> chunks;
  auto sink = [&](service::AudioChunk c) { chunks.push_back(std::move(c)); };
  EXPECT_EQ(speech.speak("a", "en-US", sink, 1.0).error().message(), "cloud voice: HTTP 403");
  EXPECT_FALSE(speech.speak("a", "en", sink, 1.0));
  EXPECT_EQ(emitted.size(), 1u);
  EXPECT_TRUE(speech.speak("a", "en", sink, 1.0));
  EXPECT_FALSE(speech.speak("a", "en", sink, 1.0));
  EXPECT_FALSE(speech.speak("a", "en", sink, 1.0));  // not a refusal
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0],
            (Json{{"code", "unavailable"}, {"kind", "notice"}, {"notice", "cloud-voice-refused"}}));
  ASSERT_EQ(chunks.size(), 5u);
  EXPECT_EQ(chunks[0].rate, 24000u);
  EXPECT_EQ(chunks[0].samples.size(), 3u);
}

// The reading-aloud service takes the cloud voice's pieces as speech and its failure
// as a synthesis error, so that it falls back to the local voices.
TEST(ServiceBridges, CloudVoiceSpeaksToTheReadingAloudService) {
  using cloud::voice::VoiceError;
  std::expected<void, VoiceError> outcome;
  auto cloud = std::make_shared<service::CloudSpeech>(
      [&](std::string_view text, std::string_view, const cloud::voice::Sink& sink, double rate) {
        std::vector<float> samples(text.size(), static_cast<float>(rate) / 4);
        sink(samples);
        return outcome;
      },
      service::Emit{});
  EXPECT_EQ(service::speech_voice(nullptr), nullptr);
  auto voice = service::speech_voice(cloud);
  ASSERT_NE(voice, nullptr);
  EXPECT_EQ(voice->describe(), cloud->describe());
  std::vector<speech::Speech> heard;
  auto sink = [&](speech::Speech s) { heard.push_back(std::move(s)); };
  EXPECT_TRUE(voice->speak("four", "en", sink, 2.0));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], (speech::Speech{std::vector<float>(4, 0.5f), 24000}));
  outcome = std::unexpected(VoiceError::failed("host not found"));
  auto failed = voice->speak("a", "en", sink, 1.0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), speech::Error::Kind::Synthesis);
  EXPECT_EQ(failed.error().message(), "speech synthesis: cloud voice: host not found");
}

TEST(ServiceBridges, CloudVoiceOnlyWhenAskedAndAllowed) {
  testing::ScopedEnv env("LUMRA_SERVICE_SERVER", "https://svc.example.test");
  settings::Settings s;
  s.whisper_cloud_voices = "en=v1, ko=v2";
  std::shared_ptr<service::RemoteVoice> voice;
  auto tokens = [] { return std::unique_ptr<cloud::voice::VoiceTokens>(); };
  service::add_cloud_voice(voice, true, s, Policy{}, tokens, {});
  EXPECT_EQ(voice, nullptr);  // "whisper_cloud" off
  s.whisper_cloud = true;
  service::add_cloud_voice(voice, false, s, Policy{}, tokens, {});
  EXPECT_EQ(voice, nullptr);  // the reading-aloud configuration failed to build
  Policy offline;
  offline.offline = true;
  service::add_cloud_voice(voice, true, s, offline, tokens, {});
  EXPECT_EQ(voice, nullptr);
  service::add_cloud_voice(voice, true, s, Policy{}, tokens, {});
  ASSERT_NE(voice, nullptr);
  EXPECT_EQ(voice->describe().rfind("CloudSpeech", 0), 0u);
  auto config = service::cloud_voice_config(s);
  EXPECT_EQ(config.voices.at("ko"), "v2");
  EXPECT_EQ(config.caption_timeout, std::chrono::seconds(20));
}

}  // namespace
}  // namespace lumra::privacy
