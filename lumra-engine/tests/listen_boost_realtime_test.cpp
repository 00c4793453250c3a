#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "listen_tape_support.hpp"
#include "lumra/engine/listen/boost.hpp"
#include "lumra/testing/cloud_realtime_fake.hpp"

namespace lumra::engine::listen::boost {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class Granted final : public cloud::tokens::Tokens {
 public:
  std::string describe() const override { return "granted"; }
  std::expected<cloud::tokens::Grant, cloud::tokens::Error> grant() override {
    cloud::tokens::Grant g;
    g.token = "rt-loopback-token";
    g.model = "stt-rt-v3";
    g.seconds = 3600;
    return g;
  }
};

// The service's words for one utterance: three words spread over it.
json words_for(const support::Spoken& said, int number) {
  const std::uint64_t from = said.from / 16, to = said.to / 16;  // ms
  const std::uint64_t step = (to - from) / 3;
  const std::string texts[] = {" cloud", " heard", " " + std::to_string(number)};
  json out = json::array();
  for (std::uint64_t k = 0; k < 3; ++k)
    out.push_back(
        testing::realtime_token(texts[k], from + k * step, from + (k + 1) * step - 20, true));
  return out;
}

TEST(BoostRealtime, ABoostedSessionTakesItsWordsFromTheLoopbackService) {
  auto track = std::make_shared<support::Track>();
  track->pause(0.6);
  track->say(1.5, "the device heard this");
  track->pause(1.6);
  track->say(1.2, "and the device heard that");
  track->pause(1.6);

  // Like the service: final words once the audio they cover has arrived, and the
  // mark of how far it has listened.
  std::atomic<bool> opened{false};
  std::mutex mutex;
  json opening;
  testing::RealtimeService service([&](testing::WsExchange& ex, int) {
    auto first = testing::open_realtime_session(ex);
    {
      std::lock_guard lock(mutex);
      opening = first.value_or(json());
    }
    opened = true;
    std::uint64_t received = 0;
    std::size_t told = 0;
    while (auto m = ex.read()) {
      if (m->text) {
        auto asked = json::parse(m->data, nullptr, false);
        if (asked.is_object() && asked.value("type", "") == "finalize")
          ex.send_text(json{{"tokens", {{{"text", "<fin>"}}}}}.dump());
        continue;
      }
      received += m->data.size() / 2;
      json tokens = json::array();
      for (; told < track->said.size() && track->said[told].to <= received; ++told)
        for (auto& t : words_for(track->said[told], int(told) + 1)) tokens.push_back(t);
      ex.send_text(json{{"tokens", tokens}, {"final_audio_proc_ms", received / 16}}.dump());
    }
  });

  support::Session s;
  support::answer_by(*s.script, track);
  s.config.cloud_recognition = core::CloudRecognition{"https://127.0.0.1:9"};
  Cloud how{[](const core::CloudRecognition&) { return std::make_shared<Granted>(); },
            [&](cloud::soniox::RealtimeConfig c, std::shared_ptr<cloud::tokens::Tokens> tokens,
                cloud::soniox::OnStatus on_status) {
              c.url = service.url();
              c.ca_pem = service.ca_pem();
              return realtime_cloud().start(std::move(c), std::move(tokens), std::move(on_status));
            }};
  auto boost = start(s.config, s.recognizers.main, s.context.events, how);
  ASSERT_TRUE(boost);
  ASSERT_TRUE(dynamic_cast<Boosted*>(s.recognizers.main.get()));
  for (int i = 0; i < 500 && !opened; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(opened);
  std::this_thread::sleep_for(50ms);  // the client has its session once the service has

  auto tape = std::make_shared<support::Tape>();
  tape->samples = track->samples;
  auto played = support::play(s, tape, support::taped(tape));
  ASSERT_TRUE(played.result);
  std::move(*boost).give_back(s.recognizers.main);

  EXPECT_EQ(support::texts_of(played),
            (std::vector<std::string>{"Cloud heard 1", "cloud heard 2"}));
  bool in_cloud = false;
  for (const auto& e : played.events)
    if (auto* n = std::get_if<core::event::Notice>(&e))
      in_cloud = in_cloud || std::holds_alternative<core::notice::RecognitionInCloud>(n->notice);
  EXPECT_TRUE(in_cloud);
  for (const auto& call : s.script->calls())
    EXPECT_FALSE(call.operation == "recognize_at" && !call.partial)
        << "the device was asked for a final line at " << call.position;
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(opening.value("language_hints", json()), (json{"en", "ko"}));
  }
  EXPECT_EQ(service.authorizations().at(0), "Bearer rt-loopback-token");

  // Given back: the device answers again, and the stream is gone.
  EXPECT_FALSE(dynamic_cast<Boosted*>(s.recognizers.main.get()));
  EXPECT_TRUE(s.recognizers.main->recognize_at(0, std::vector<float>(1600), false));
}

}  // namespace
}  // namespace lumra::engine::listen::boost
