#include <gtest/gtest.h>

#include "lumra/engine/core/config.hpp"

namespace lumra::engine::core {
namespace {

TEST(EngineConfig, Defaults) {
  auto config = EngineConfig::make("/models/asr", "/bin/llama-server", "/models/t.gguf");
  EXPECT_EQ(config.model_dir, "/models/asr");
  EXPECT_EQ(config.server.program, "/bin/llama-server");
  EXPECT_EQ(config.server.model, "/models/t.gguf");
  EXPECT_EQ(config.pack.name, "en-ko");
  EXPECT_TRUE(config.glossary.empty() && config.packs.empty() && config.my_names.empty());
  EXPECT_FALSE(config.speakers || config.cloud || config.microphone || config.warm ||
               config.system || config.turn_model);
  EXPECT_TRUE(config.restore_language && config.drafts && config.notes);
  EXPECT_EQ(config.translation_wait, std::chrono::milliseconds(800));
  EXPECT_EQ(config.partial_interval, 10u);
  EXPECT_FALSE(config.speed_tier || config.family || config.server_choice ||
               config.server_choice_2);
  EXPECT_TRUE(is_cpu(config.accelerator));
  EXPECT_EQ(config.input.kind, Input::Kind::Capture);
  EXPECT_TRUE(config.input.played);
}

TEST(EngineConfig, CopiesShareTheSharedHandles) {
  auto config = EngineConfig::make("/m", "/s", "/t");
  config.microphone = SharedMicrophone::make();
  config.level_meter = std::make_shared<std::atomic<std::uint32_t>>(0);
  auto copy = config;
  copy.glossary = "changed";
  copy.microphone->set_on(true);
  *copy.level_meter = 7;
  EXPECT_TRUE(config.glossary.empty());
  EXPECT_TRUE(config.microphone->on());
  EXPECT_EQ(*config.level_meter, 7u);
}

TEST(EngineConfig, FaceToFaceAndPooled) {
  auto config = EngineConfig::make("/m", "/s", "/t");
  config.pack = *pack("ko-en");
  EXPECT_FALSE(config.face_to_face() || config.pooled());
  config.microphone = SharedMicrophone::make();
  EXPECT_TRUE(config.pooled());
  config.microphone->lends = false;
  EXPECT_FALSE(config.pooled());
  EXPECT_FALSE(config.face_to_face());
  config.microphone->set_on(true);
  EXPECT_TRUE(config.face_to_face());
}

TEST(PairPacks, TableAndReverse) {
  auto packs = builtin_packs();
  ASSERT_EQ(packs.size(), 14u);
  EXPECT_EQ(packs.front().name, "en-ko");
  EXPECT_EQ(packs.back().name, "es-ko");
  EXPECT_EQ(pack("ko-ja")->reverse()->name, "ja-ko");
  EXPECT_FALSE(pack("en-ja")->reverse() == pack("ko-en"));
  EXPECT_EQ(pack("ja-en")->reverse(), pack("en-ja"));
  EXPECT_EQ(pack("ko-es")->reverse()->name, "es-ko");
  EXPECT_FALSE(pack("xx-yy"));
}

TEST(Families, ForLanguage) {
  for (const char* code : {"zh", "ja-JP", "KO", "yue_HK"})
    EXPECT_EQ(for_language(code), Family::Whisper) << code;
  for (const char* code : {"en", "es", "kor", ""})
    EXPECT_EQ(for_language(code), Family::Parakeet) << code;
}

}  // namespace
}  // namespace lumra::engine::core
