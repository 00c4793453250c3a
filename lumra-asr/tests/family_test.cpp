#include "lumra/asr/family.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

#include "lumra/testing/asr/fake.hpp"
#include "lumra/asr/parakeet.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "parakeet_fixture.hpp"
#include "server_fixture.hpp"

namespace lumra::asr {
namespace {

using lumra::testing::TempDir;
using lumra::testing::write_file;
using nlohmann::json;
using runtime::Accelerator;

bool no_children() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

TEST(Families, ForLanguage) {
  for (const char* tag : {"zh_CN", "ja", "KO-kr", "Yue"}) {
    EXPECT_EQ(family::for_language(tag), Family::Whisper) << tag;
  }
  for (const char* tag : {"en", "es-419", "jv", "zho", ""}) {
    EXPECT_EQ(family::for_language(tag), Family::Parakeet) << tag;
  }
}

TEST(Families, MemoryAndSpeed) {
  TempDir empty;
  for (const Family f : {Family::Parakeet, Family::Whisper, Family::System, Family::Nemotron}) {
    EXPECT_EQ(family::gpu_memory_needed(f, empty.path()), 0u) << debug_text(f);
  }
  TempDir whisper;
  write_file(whisper / "encoder_model_int8.onnx", std::string(100, 'x'));
  write_file(whisper / "decoder_model_merged_int8.onnx", std::string(100, 'x'));
  EXPECT_EQ(family::gpu_memory_needed(Family::Whisper, whisper.path()), 0u);
  EXPECT_EQ(family::speed(Family::Whisper, whisper.path(), runtime::Cpu{}), Speed::Limited);
  TempDir half;
  write_file(half / "encoder_model_fp16.onnx", std::string(400, 'x'));
  write_file(half / "decoder_model_merged_fp16.onnx", std::string(400, 'x'));
  EXPECT_EQ(family::gpu_memory_needed(Family::Whisper, half.path()), 1400u);
  EXPECT_EQ(family::speed(Family::Whisper, half.path(), runtime::Cpu{}), Speed::TooSlow);
  EXPECT_EQ(family::speed(Family::Whisper, half.path(), runtime::Cuda{0}), Speed::RealTime);
  EXPECT_EQ(family::speed(Family::Nemotron, half.path(), runtime::Cpu{}), Speed::Limited);
  EXPECT_EQ(family::speed(Family::Nemotron, half.path(), runtime::Cuda{0}), Speed::RealTime);
  EXPECT_EQ(family::speed(Family::Parakeet, half.path(), runtime::Cpu{}), Speed::RealTime);
  EXPECT_EQ(family::speed(Family::System, half.path(), runtime::Cpu{}), Speed::RealTime);
  write_file(empty / "m.gguf", std::string(10, 'x'));
  EXPECT_EQ(family::gpu_memory_needed(Family::Nemotron, empty.path()), 500000010u);
}

TEST(Families, RefusalsWithoutLoading) {
  TempDir dir;
  const auto none = family::load_first(Family::Parakeet, dir.path(), "en", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "unexpected model: no accelerator to load on");
  const Accelerator cpu[] = {runtime::Cpu{}};
  const auto system = family::load_first(Family::System, dir.path(), "en", cpu);
  ASSERT_FALSE(system);
  EXPECT_EQ(system.error().message(), "unexpected model: this app has no system recognizer");
}

TEST(FamiliesDeathTest, AFilledSystemSlotIsUsedOnce) {
  // In a child process: the slot stays filled for the life of the process.
  EXPECT_EXIT(
      {
        std::string asked;
        const bool first = family::set_system([&](std::string_view tag) {
          asked = tag;
          return std::expected<std::unique_ptr<Recognizer>, Error>(FakeRecognizer::make().first);
        });
        const bool second = family::set_system([](std::string_view) {
          return std::expected<std::unique_ptr<Recognizer>, Error>(
              std::unexpected(Error::plain("second")));
        });
        const Accelerator cpu[] = {runtime::Cpu{}};
        TempDir dir;
        auto loaded = family::load_first(Family::System, dir.path(), "fr-CA", cpu);
        std::exit(first && !second && loaded && asked == "fr-CA" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

class ParakeetFamily : public ::testing::Test {
 protected:
  void SetUp() override {
    parakeet::testing::make_folder(good_.path(), {{"default", {{"token", 1}, {"duration", 1}}}});
    parakeet::testing::make_folder(failing_.path(), {{"fail_run", true}});
  }
  TempDir good_, failing_;
};

TEST_F(ParakeetFamily, AnInferenceFailureMovesToTheNextAccelerator) {
  const Accelerator order[] = {runtime::Cuda{0}, runtime::Cpu{}};
  auto loaded = family::load_first(Family::Parakeet, good_.path(), "en", order);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->accelerator, Accelerator(runtime::Cpu{}));
  ASSERT_TRUE(loaded->earlier);
  EXPECT_EQ(loaded->earlier->kind(), Error::Kind::Inference);
  ASSERT_TRUE(loaded->recognizer);
  EXPECT_TRUE(loaded->recognizer->debug_text().starts_with("Parakeet"));
  const Accelerator cpu_only[] = {runtime::Cpu{}};
  auto direct = family::load_first(Family::Parakeet, good_.path(), "en", cpu_only);
  ASSERT_TRUE(direct);
  EXPECT_FALSE(direct->earlier);
}

TEST_F(ParakeetFamily, UnreadableFilesEndTheSearch) {
  std::filesystem::remove(good_ / "vocab.txt");
  const Accelerator order[] = {runtime::Cpu{}, runtime::Cpu{}};
  const auto loaded = family::load_first(Family::Parakeet, good_.path(), "en", order);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), Error::Kind::Read);
}

TEST_F(ParakeetFamily, ARecogniserThatFailsItsCheckIsNeverReturned) {
  // Loads, but every run fails: the check's inference error on each attempt, the last
  // one returned.
  ASSERT_TRUE(Parakeet::load_files(failing_.path(), runtime::Cpu{}, parakeet::kEncoder,
                                   parakeet::kDecoder));
  const Accelerator order[] = {runtime::Cpu{}, runtime::Cpu{}};
  const auto loaded = family::load_first(Family::Parakeet, failing_.path(), "en", order);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), Error::Kind::Inference);
}

TEST(NemotronFamily, ChecksThroughTheServerAndStopsWhatFailed) {
  {
    server::testing::NemoFolder failing(json{{"status", 503}});
    const Accelerator order[] = {runtime::Cpu{}, runtime::Cpu{}};
    const auto loaded = family::load_first(Family::Nemotron, failing.path(), "en", order);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "recognition failed: status 503 Service Unavailable");
    EXPECT_EQ(failing.events("start").size(), 2u);
  }
  EXPECT_TRUE(no_children());
  server::testing::NemoFolder good;
  const Accelerator order[] = {runtime::DirectMl{}, runtime::Cpu{}};
  auto loaded = family::load_first(Family::Nemotron, good.path(), "en", order);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->accelerator, Accelerator(runtime::Cpu{}));
  ASSERT_TRUE(loaded->earlier);
  EXPECT_EQ(loaded->earlier->message(), "the recognizer's runtime has no build for DirectML");
  EXPECT_EQ(good.events("transcribe").size(), 1u);  // the check's second of silence
}

}  // namespace
}  // namespace lumra::asr
