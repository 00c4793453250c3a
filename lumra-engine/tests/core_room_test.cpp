#include <gtest/gtest.h>

#include "core_support.hpp"
#include "lumra/engine/core/room.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::engine::core {
namespace {

using support::config_for;
using support::Rig;

const Accelerator kGpu = runtime::DirectMl{std::nullopt};

TEST(Room, AlongsideFromTheFigures) {
  lumra::testing::TempDir dir;
  auto model = dir / "t.gguf";
  lumra::testing::write_file(model, std::string(3000, 'x'));
  struct Case {
    const char* name;
    Accelerator accelerator;
    std::uint32_t layers;
    bool server_running;
    bool server_choice;
    std::filesystem::path model;
    std::uint64_t recognizer_bytes;
    std::optional<std::uint64_t> needed_mb;  // none: success
  };
  const std::vector<Case> cases = {
      {"cpu, no layers", runtime::Cpu{}, 0, false, false, model, 900'000'000, std::nullopt},
      {"cpu, layered", runtime::Cpu{}, 20, false, false, model, 900'000'000, 600},
      {"running shared server", runtime::Cpu{}, 20, true, true, model, 0, std::nullopt},
      {"running but not chosen", runtime::Cpu{}, 20, true, false, model, 0, 600},
      {"gpu recogniser", kGpu, 0, false, false, model, 900'000'000, 1500},
      {"missing model file", kGpu, 20, false, false, dir / "none.gguf", 1'234'567, 601},
      {"gpu, nothing known", kGpu, 0, false, false, model, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    Rig s;
    s.families->memory["/models/main"] = c.recognizer_bytes;
    s.services.server_running = [&](const ServerConfig&) { return c.server_running; };
    auto config = config_for("en-ko", c.accelerator);
    config.server.model = c.model;
    config.server.gpu_layers = c.layers;
    if (c.server_choice) config.server_choice = true;
    auto room = room_alongside(config, *s.done());
    if (!c.needed_mb) {
      EXPECT_TRUE(room) << c.name;
      continue;
    }
    ASSERT_FALSE(room) << c.name;
    EXPECT_EQ(room.error().needed_mb, *c.needed_mb) << c.name;
    EXPECT_FALSE(room.error().free_mb) << c.name;
  }
  // (3000 / 3 * 2 + 600,000,000) / 1,000,000 with the layered CPU case: 600.
  EXPECT_EQ((NoRoomAlongside{std::nullopt, 600}.debug_text()),
            "NoRoomAlongside { free_mb: None, needed_mb: 600 }");
}

TEST(Room, APooledWhisperAlreadyInThePoolCountsNothing) {
  Rig s;
  s.families->memory["/models/main"] = 900'000'000;
  auto microphone = SharedMicrophone::make();
  auto config = config_for("ko-en", kGpu);
  config.microphone = microphone;
  EXPECT_FALSE(room_alongside(config, *s.done()));
  auto handle = microphone.pool().offer(kept::Key{"/models/main", "ko", kGpu, std::nullopt},
                                        asr::FakeRecognizer::make().first);
  EXPECT_TRUE(room_alongside(config, *s.done()));
  handle.reset();
  s.slot->release();
  kept::keep(*s.slot, kept::Key{"/models/main", "ko", kGpu, std::nullopt},
             asr::FakeRecognizer::make().first, std::nullopt);
  EXPECT_TRUE(room_alongside(config, *s.done()));
  EXPECT_EQ(room_to_switch(config, config_for("en-ko")), 0u);
}

TEST(Room, TheDiagnosticLine) {
  Rig s;
  s.families->memory["/models/main"] = 900'000'000;
  s.families->memory["/models/fallback"] = 2'500'000;
  auto config = config_for("ko-en", kGpu);
  EXPECT_EQ(memory_line(config, *s.done()),
            "recognition on DirectML (550 MB), no fallback; free memory unknown, 0 MB kept for "
            "the other side's check, 0 MB for translation loading beside it");

  lumra::testing::TempDir dir;
  lumra::testing::write_file(dir / "t.gguf", std::string(3'000'000, 'x'));
  s.families->memory["/models/reverse"] = 1'700'000'000;
  auto english = config_for("en-ko", runtime::Cuda{1});
  english.fallback_model = "/models/fallback";
  english.reverse = ReverseSpeech{ReverseSpeech::Kind::Model, "/models/reverse"};
  english.server.model = dir / "t.gguf";
  english.server.gpu_layers = 10;
  EXPECT_EQ(memory_line(english, *s.done()),
            "recognition on CUDA (GPU 1) (900 MB), the fallback left out (2 MB); free memory "
            "unknown, 1700 MB kept for the other side's check, 0 MB for translation loading "
            "beside it");
  english.accelerator = kGpu;
  EXPECT_NE(memory_line(english, *s.done()).find(", 2 MB for translation loading"),
            std::string::npos);
}

TEST(Room, ExpectedCheckOnlyForAGpuCheckBesideAnOffMicrophone) {
  auto microphone = SharedMicrophone::make();
  microphone.lends = false;
  auto config = config_for("en-ko", kGpu);
  config.microphone = microphone;
  config.reverse = ReverseSpeech{ReverseSpeech::Kind::Model, "/models/reverse"};
  auto guard = expected_check(config);
  ASSERT_TRUE(guard);
  kept::Key key{"/models/reverse", "ko", kGpu, std::nullopt};
  EXPECT_TRUE(microphone.pool().has_or_loads(key));
  guard.reset();
  EXPECT_FALSE(microphone.pool().has_or_loads(key));

  auto cpu = config;
  cpu.accelerator = runtime::Cpu{};
  EXPECT_FALSE(expected_check(cpu));
  microphone.set_on(true);
  EXPECT_FALSE(expected_check(config));
}

TEST(Room, ServerLoaded) {
  Rig s;
  auto config = config_for("en-ko", runtime::Cuda{0});
  config.server.gpu_layers = 10;
  EXPECT_TRUE(server_loaded(config, *s.done()));  // loads after translation
  config.server.gpu_layers = 0;
  EXPECT_FALSE(server_loaded(config, *s.done()));
  config.server_choice = false;
  s.services.server_running = [](const ServerConfig&) { return true; };
  EXPECT_TRUE(server_loaded(config, *s.done()));
}

}  // namespace
}  // namespace lumra::engine::core
