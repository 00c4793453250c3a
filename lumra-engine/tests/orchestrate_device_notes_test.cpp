#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "lumra/engine/orchestrate/session.hpp"

namespace lumra::engine::orchestrate {
namespace {

namespace tr = translate::translator;

TEST(DeviceNotes, TheDevicesModelWritesNotesOverThePairReversed) {
  auto asked = std::make_shared<std::string>();
  refine::DeviceModel model([asked](std::string_view instruction, std::string_view request,
                                    std::uint32_t) -> std::expected<std::string, Error> {
    *asked = std::string(instruction) + "|" + std::string(request);
    return "  the notes  ";
  });
  auto config = core::EngineConfig::make("/unused", "/unused", "/unused");
  config.pack = *core::pack("en-es");
  auto loaded = device_notes_loader(config, std::move(model))();
  auto* translator = std::get_if<std::unique_ptr<tr::TranslatorCore>>(&loaded);
  ASSERT_TRUE(translator && *translator);
  EXPECT_EQ((*translator)->pack().key, "es-en");
  auto answer = (*translator)->ask("write notes", "we met", 400);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, "the notes");
  EXPECT_EQ(*asked, "write notes|we met");
}

}  // namespace
}  // namespace lumra::engine::orchestrate
