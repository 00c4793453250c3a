// The phone recogniser's answers: the choice, the model's languages, the state answer and
// whether a download is wanted.

#include "phones/recognizer.hpp"

#include <gtest/gtest.h>

#include "settings/queries.hpp"

namespace lumra::phones::recognizer {
namespace {

TEST(PhoneRecognizer, ReadsTheChoiceAndTheLanguages) {
  struct {
    const char* text;
    Mode mode;
  } modes[] = {{" CoreML ", Mode::Coreml}, {"Whisper", Mode::Whisper}, {"parakeet", Mode::Parakeet},
               {"xyz", Mode::System},      {"", Mode::Auto},           {" AUTO", Mode::Auto}};
  for (const auto& m : modes) EXPECT_EQ(mode_of(m.text), m.mode) << m.text;
  for (const char* yes : {"EN-us", "zh_Hant", "ko", "Ja", "es-419"})
    EXPECT_TRUE(model_language(yes)) << yes;
  for (const char* no : {"eng", "e", "", "fr", "-en"}) EXPECT_FALSE(model_language(no)) << no;
}

TEST(PhoneRecognizer, ReadsThePlatformStatus) {
  auto s = status_from(Json{{"state", "downloading"},
                            {"capable", true},
                            {"progress", 7},
                            {"reason", 3},
                            {"ready", "yes"}});
  EXPECT_EQ(s.state, "downloading");
  EXPECT_TRUE(s.capable);
  EXPECT_FALSE(s.ready);
  EXPECT_EQ(s.progress, 1.0);
  EXPECT_EQ(s.reason, "");
  EXPECT_EQ(status_from(Json{{"progress", -0.5}}).progress, 0.0);
  EXPECT_EQ(status_from(Json()).state, "unsupported");
}

TEST(PhoneRecognizer, TheStateAnswer) {
  settings::Settings s;
  ModelStatus ready{.state = "ready", .capable = true, .ready = true};
  ModelStatus incapable{.state = "unsupported"};
  ModelStatus active{.active = true};
  struct Case {
    const char* mode;
    ModelStatus status;
    bool running;
    const char* in_use;
  } cases[] = {
      {"", ready, false, model_language(settings::pair(s).source) ? "coreml" : "system"},
      {"", incapable, false, "system"},
      {"coreml", incapable, false, "coreml"},
      {"whisper", ready, false, "system"},
      {"coreml", incapable, true, "system"},
      {"system", active, true, "coreml"},
  };
  for (const auto& c : cases) {
    s.phone_recognizer = c.mode;
    EXPECT_EQ(state_json(s, c.status, c.running)["in_use"], c.in_use) << c.mode;
  }
  s.phone_recognizer = "";
  EXPECT_EQ(state_json(s, status(), false),
            (Json{{"capable", false},
                  {"cellular", false},
                  {"in_use", "system"},
                  {"language_supported", model_language(settings::pair(s).source)},
                  {"mode", "auto"},
                  {"progress", 0.0},
                  {"reason", ""},
                  {"size_mb", 612},
                  {"state", "unsupported"}}));
}

TEST(PhoneRecognizer, WhetherTheDownloadIsWanted) {
  settings::Settings s;
  struct Case {
    const char* mode;
    ModelStatus status;
    bool asked;
    bool wanted;
  } cases[] = {
      {"", {.state = "downloading"}, false, true},
      {"system", {.state = "absent", .capable = true}, true, true},
      {"system", {.state = "absent", .capable = true}, false, false},
      {"", {.state = "absent", .capable = true}, false, true},
      {"coreml", {.state = "failed", .capable = true}, false, true},
      {"", {.state = "ready", .capable = true, .ready = true}, true, false},
      {"", status(), true, false},
  };
  for (const auto& c : cases) {
    s.phone_recognizer = c.mode;
    EXPECT_EQ(fetch(s, c.status, c.asked), c.wanted) << c.mode << " " << c.status.state;
  }
}

}  // namespace
}  // namespace lumra::phones::recognizer
