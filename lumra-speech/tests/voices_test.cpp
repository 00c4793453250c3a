// The voice list and the cast.

#include "lumra/speech/voices.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"

namespace lumra::speech {
namespace {

namespace pv = platform::voices;

std::vector<std::string> ids(const std::vector<Voice>& voices) {
  std::vector<std::string> out;
  for (const auto& v : voices) out.push_back(v.id);
  return out;
}

Voice stock(std::string id) {
  std::optional<Gender> g;
  if (id[1] == 'f') g = Gender::Female;
  if (id[1] == 'm') g = Gender::Male;
  return Voice{id, id, false, g};
}

class VoicesTest : public ::testing::Test {
 protected:
  VoicesTest() {
    neural_->stock["en"] = {"af_heart", "am_michael", "x"};
    synth_->list = {fakes::system_voice("Daniel", {"en-GB"}, pv::Gender::Male),
                    fakes::system_voice("Yuna", {"ko-KR"}, pv::Gender::Female)};
  }

  std::shared_ptr<fakes::NeuralVoices> neural_ = std::make_shared<fakes::NeuralVoices>();
  std::shared_ptr<fakes::Synthesizer> synth_ = std::make_shared<fakes::Synthesizer>();
  VoiceSources sources_{neural_, std::make_shared<SystemVoices>(synth_)};
};

TEST_F(VoicesTest, StockVoicesFirstAndOnlyWithAFolder) {
  const auto list = voice_list("EN-us", "/models/voices", sources_);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], (Voice{"af_heart", "Stock af_heart", false, Gender::Female}));
  EXPECT_EQ(list[1].gender, Gender::Male);
  EXPECT_EQ(list[2].gender, std::nullopt);  // an id too short to tell
  EXPECT_EQ(list[3], (Voice{"system:Daniel", "Daniel", true, Gender::Male}));
  EXPECT_EQ(ids(voice_list("en", std::nullopt, sources_)),
            (std::vector<std::string>{"system:Daniel"}));
  EXPECT_EQ(ids(voice_list("ko", "/models/voices", sources_)),
            (std::vector<std::string>{"system:Yuna"}));
  neural_->korean = true;
  EXPECT_EQ(ids(voice_list("ko_KR", "/models/voices", sources_)),
            (std::vector<std::string>{"kf_sohee", "system:Yuna"}));
  EXPECT_TRUE(voice_list("de", "/models/voices", sources_).empty());

  EXPECT_EQ(base::dump_json(to_json(list[0])),
            R"({"gender":"female","id":"af_heart","name":"Stock af_heart","system":false})");
  EXPECT_EQ(base::dump_json(to_json(list[2])),
            R"({"gender":null,"id":"x","name":"Stock x","system":false})");
}

TEST(Cast, OrderOfTheVoices) {
  const std::vector<Voice> voices = {stock("af_heart"), stock("af_bella"), stock("am_michael"),
                                     Voice{"system:Daniel", "Daniel", true, Gender::Male}};
  struct Case {
    std::vector<Voice> voices;
    std::optional<std::string> chosen;
    std::vector<std::string> order;
  };
  for (const Case& c : {
           Case{voices, "af_bella", {"af_bella", "am_michael", "af_heart", "system:Daniel"}},
           Case{voices, "zz_none", {"af_heart", "am_michael", "af_bella", "system:Daniel"}},
           Case{voices, std::nullopt, {"af_heart", "am_michael", "af_bella", "system:Daniel"}},
           // A system voice can lead; the stock voices still come before the others.
           Case{voices, "system:Daniel", {"system:Daniel", "af_heart", "af_bella", "am_michael"}},
           // A lead without gender orders the others by kind alone.
           Case{{Voice{"system:A", "A", true, {}}, stock("af_heart"),
                 Voice{"system:B", "B", true, Gender::Female}, stock("am_michael")},
                "system:A",
                {"system:A", "af_heart", "am_michael", "system:B"}},
       }) {
    auto cast = Cast::make("en", c.voices, c.chosen);
    ASSERT_NE(cast, nullptr);
    EXPECT_EQ(ids(cast->voices()), c.order) << c.chosen.value_or("-");
  }
  EXPECT_EQ(Cast::make("en", {stock("af_heart")}, "af_heart"), nullptr);
  EXPECT_EQ(Cast::make("en", {}, std::nullopt), nullptr);
}

TEST(Cast, SpeakersGoRoundTheVoicesAndMoveOn) {
  auto cast = Cast::make("en", {stock("af_heart"), stock("am_michael")}, std::nullopt);
  ASSERT_NE(cast, nullptr);
  EXPECT_EQ(cast->index(0), 0u);
  EXPECT_EQ(cast->index(1), 0u);
  EXPECT_EQ(cast->index(2), 1u);
  EXPECT_EQ(cast->index(3), 0u);
  EXPECT_EQ(cast->index(4'000'000'000u), 1u);
  EXPECT_EQ(cast->next(1).id, "am_michael");
  EXPECT_EQ(cast->voice(1).id, "am_michael");
  EXPECT_EQ(cast->index(3), 0u);  // the others keep theirs
  EXPECT_EQ(cast->next(1).id, "af_heart");
  EXPECT_EQ(cast->voice(1).id, "af_heart");
  EXPECT_EQ(cast->next(2).id, "af_heart");
}

TEST(Cast, ReadsTheLanguageByItsPrimarySubtag) {
  auto cast = Cast::make("en-US", {stock("af_heart"), stock("am_michael")}, std::nullopt);
  ASSERT_NE(cast, nullptr);
  for (const char* tag : {"en-US", "EN", "en_GB", "en"}) EXPECT_TRUE(cast->reads(tag)) << tag;
  for (const char* tag : {"zh-Hant", "eng", ""}) EXPECT_FALSE(cast->reads(tag)) << tag;
}

}  // namespace
}  // namespace lumra::speech
