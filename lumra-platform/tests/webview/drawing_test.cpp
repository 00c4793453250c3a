// Whether the web views draw through GL: never on a software rasteriser alone.

#include "webview/drawing.hpp"

#include <gtest/gtest.h>

namespace lumra::platform::webview::drawing {
namespace {

using Devices = std::vector<std::string>;

TEST(Drawing, ThroughGlOnlyWithAGraphicsCard) {
  const std::string kSoftware = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
  const std::tuple<const char*, std::optional<Devices>, bool, bool> kCases[] = {
      {"the software rasteriser alone", Devices{kSoftware}, false, false},
      {"no device at all", Devices{}, false, false},
      {"a card beside it", Devices{"EGL_EXT_device_drm EGL_EXT_device_drm_render_node", kSoftware},
       false, true},
      {"a card of its own driver", Devices{"EGL_NV_device_cuda EGL_EXT_device_drm"}, false, true},
      {"EGL that cannot tell", std::nullopt, false, true},
      {"WebKit's own switch set", Devices{kSoftware}, true, true},
  };
  for (const auto& [what, devices, webkit_switch, want] : kCases)
    EXPECT_EQ(through_gl(devices, webkit_switch), want) << what;
}

// The machine's own EGL answers, so the choice rests on its devices rather than on a
// question that failed.
TEST(Drawing, TheMachinesDevicesAreListed) {
  auto devices = gl_devices();
  ASSERT_TRUE(devices.has_value());
  EXPECT_EQ(through_gl(), through_gl(devices, false));
}

}  // namespace
}  // namespace lumra::platform::webview::drawing
