#pragma once

// A private X display for tests that show windows: Xvfb on a display number nobody
// uses, the openbox window manager on it and a session bus of its own, all stopped
// with the object. While it lives, DISPLAY and DBUS_SESSION_BUS_ADDRESS of this
// process point at it, the XDG folders (runtime, config, cache, data) at private ones,
// and settings that desktop libraries write stay in memory; the earlier values come
// back afterwards. Throws std::runtime_error when the display cannot be started.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::testing {

// An RGB picture of the screen.
struct ScreenImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // rows top to bottom, three bytes a pixel

  struct Rgb {
    int r = 0, g = 0, b = 0;
  };
  Rgb at(int x, int y) const;
};

class XDisplay {
 public:
  explicit XDisplay(int width = 1280, int height = 800);
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  const std::string& name() const { return name_; }  // ":93"
  // The whole screen as it shows now (imagemagick's import).
  ScreenImage capture() const;

 private:
  std::unique_ptr<TempDir> dir_;
  std::string name_;
  Child xvfb_;
  Child bus_;
  Child wm_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

// Reads a binary PPM (P6, maxval 255); empty picture when it is not one.
ScreenImage read_ppm(const std::string& bytes);

}  // namespace lumra::testing
