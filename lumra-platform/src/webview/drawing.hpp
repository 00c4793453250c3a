#pragma once

// How the web views draw. Through GL, a page's layers are painted and put together by
// the graphics card; where GL is a software rasteriser (no graphics card, or none the
// system drives), every frame of it is drawn by the processor, far dearer than the web
// view's plain drawing into memory, so there the views draw without GL.

#include <optional>
#include <string>
#include <vector>

namespace lumra::platform::webview::drawing {

// The extensions of each GL device EGL lists ("EGL_MESA_device_software ..."); none when
// EGL cannot list its devices.
std::optional<std::vector<std::string>> gl_devices();

// Whether the web views may draw through GL: not where every device is a software
// rasteriser, or there is none. Where EGL cannot tell, or one of WebKit's own switches
// is set (WEBKIT_FORCE_COMPOSITING_MODE, WEBKIT_DISABLE_COMPOSITING_MODE), the web
// view's own choice stands.
bool through_gl(const std::optional<std::vector<std::string>>& devices, bool webkit_switch);

// The same for this machine, decided once for the process.
bool through_gl();

// Whether the web views draw without compositing: not through GL, or told by WebKit's
// own switch.
bool flat();

}  // namespace lumra::platform::webview::drawing
