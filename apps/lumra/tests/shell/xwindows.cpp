#include "xwindows.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <chrono>
#include <regex>

#include "lumra/testing/process.hpp"

namespace lumra::shell::test {
namespace {

std::string xprop(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xprop"};
  argv.insert(argv.end(), args.begin(), args.end());
  lumra::testing::RunOptions o;
  o.timeout = std::chrono::seconds(20);
  auto r = lumra::testing::run(argv, o);
  return r.ok() ? r.out : "";
}

}  // namespace

unsigned long x_window(const std::string& title) {
  std::string list = xprop({"-root", "_NET_CLIENT_LIST"});
  static const std::regex id("0x[0-9a-f]+");
  for (std::sregex_iterator it(list.begin(), list.end(), id), end; it != end; ++it) {
    if (xprop({"-id", it->str(), "_NET_WM_NAME"}).find("\"" + title + "\"") != std::string::npos) {
      return std::stoul(it->str(), nullptr, 16);
    }
  }
  return 0;
}

int input_rects(unsigned long window) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return -1;
  int count = 0, order = 0;
  XRectangle* r = XShapeGetRectangles(d, static_cast<Window>(window), ShapeInput, &count, &order);
  if (r) XFree(r);
  XCloseDisplay(d);
  return count;
}

bool kept_above(const std::string& title) {
  unsigned long w = x_window(title);
  if (!w) return false;
  return xprop({"-id", std::to_string(w), "_NET_WM_STATE"}).find("_NET_WM_STATE_ABOVE") !=
         std::string::npos;
}

}  // namespace lumra::shell::test
