#include "lumra/llama/config.hpp"

#include <gtest/gtest.h>

namespace lumra::llama {
namespace {

TEST(ServerConfig, EqualityDecidesSharing) {
  const ServerConfig a = ServerConfig::make("/opt/llama-server", "/m/model.gguf");
  EXPECT_EQ(a, ServerConfig::make("/opt/llama-server", "/m/model.gguf"));
  EXPECT_EQ(a.ready_timeout, std::chrono::seconds(120));
  EXPECT_EQ(a.answer_time, std::chrono::seconds(20));
  EXPECT_EQ(a.first_answer_time, std::chrono::seconds(180));
  EXPECT_EQ(a.gpu_layers, 99u);
  EXPECT_EQ(a.threads, 4u);
  EXPECT_EQ(a.context, 8192u);
  EXPECT_FALSE(a.in_process || a.in_process_only || a.device || a.adapter);

  std::vector<std::function<void(ServerConfig&)>> changes = {
      [](ServerConfig& c) { c.threads = 5; },
      [](ServerConfig& c) { c.adapter = "/m/lora.gguf"; },
      [](ServerConfig& c) { c.device = "Metal"; },
      [](ServerConfig& c) { c.answer_time += std::chrono::nanoseconds(1); },
      [](ServerConfig& c) { c.in_process = true; },
      [](ServerConfig& c) { c.model = "/m/model.gguf2"; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    ServerConfig b = a;
    changes[i](b);
    EXPECT_NE(a, b) << i;
  }
}

TEST(Fallback, DisplayTexts) {
  EXPECT_EQ(Fallback::of(FallbackCode::GpuChosen).display(),
            "gpu-chosen: a GPU chosen by name needs the separate server");
  EXPECT_EQ(Fallback::of(FallbackCode::NotBuilt).display(),
            "not-built: this build cannot translate in its own process");
  EXPECT_EQ(Fallback::of(FallbackCode::StoppedAnswering).display(),
            "stopped-answering: translation in this process stopped answering");
  EXPECT_EQ(Fallback::of(FallbackCode::CrashedLastTime).display(),
            "crashed-last-time: the previous run ended inside translation in this process");
  EXPECT_EQ(Fallback::cannot_load("translation server: cannot load /m.gguf").display(),
            "cannot-load: translation in this process failed: translation server: cannot load "
            "/m.gguf");
}

}  // namespace
}  // namespace lumra::llama
