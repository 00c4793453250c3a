#include "webview/drawing.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace lumra::platform::webview::drawing {

// Listing the devices loads no driver: a few milliseconds, where making a context on the
// software rasteriser takes a hundred.
std::optional<std::vector<std::string>> gl_devices() {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  auto list = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto ask = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(
      eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (!client || !std::strstr(client, "EGL_EXT_device_enumeration") || !list || !ask)
    return std::nullopt;
  EGLint count = 0;
  if (!list(0, nullptr, &count) || count < 0) return std::nullopt;
  std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
  if (count > 0 && !list(count, devices.data(), &count)) return std::nullopt;
  std::vector<std::string> out;
  for (EGLint i = 0; i < count; ++i) {
    const char* extensions = ask(devices[static_cast<std::size_t>(i)], EGL_EXTENSIONS);
    out.emplace_back(extensions ? extensions : "");
  }
  return out;
}

bool through_gl(const std::optional<std::vector<std::string>>& devices, bool webkit_switch) {
  if (webkit_switch || !devices) return true;
  return std::ranges::any_of(*devices, [](const std::string& extensions) {
    return extensions.find("EGL_MESA_device_software") == std::string::npos;
  });
}

bool through_gl() {
  static const bool decided = [] {
    const bool webkit_switch = std::getenv("WEBKIT_FORCE_COMPOSITING_MODE") ||
                               std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    return through_gl(webkit_switch ? std::nullopt : gl_devices(), webkit_switch);
  }();
  return decided;
}

bool flat() { return !through_gl() || std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"); }

}  // namespace lumra::platform::webview::drawing
