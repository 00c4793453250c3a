#include "lumra/testing/desktop.hpp"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <regex>

#include "lumra/testing/eventually.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::testing {
namespace {

using namespace std::chrono_literals;

std::string call(const std::vector<std::string>& argv) {
  RunOptions o;
  o.timeout = 60s;
  RunResult r = run(argv, o);
  return r.ok() ? r.out : "";
}

std::string quoted(const std::string& prop) {
  auto q = prop.find('"');
  if (q == std::string::npos) return "";
  return prop.substr(q + 1, prop.rfind('"') - q - 1);
}

}  // namespace

std::vector<TopWindow> top_windows() {
  std::vector<TopWindow> out;
  std::string list = call({"xprop", "-root", "_NET_CLIENT_LIST"});
  static const std::regex id("0x[0-9a-f]+");
  for (std::sregex_iterator it(list.begin(), list.end(), id), end; it != end; ++it) {
    TopWindow w;
    w.id = it->str();
    w.title = quoted(call({"xprop", "-id", w.id, "_NET_WM_NAME"}));
    std::string pid = call({"xprop", "-id", w.id, "_NET_WM_PID"});
    if (auto eq = pid.find("= "); eq != std::string::npos) w.pid = std::atoi(pid.c_str() + eq + 2);
    out.push_back(std::move(w));
  }
  return out;
}

std::optional<TopWindow> find_window(std::string_view part, pid_t pid) {
  for (auto& w : top_windows())
    if ((pid == 0 || w.pid == pid) && w.title.find(part) != std::string::npos) return w;
  return std::nullopt;
}

ScreenImage capture_window(const std::string& id) {
  TempDir dir("lumra-shot");
  std::filesystem::path out = dir.path() / "window.ppm";
  RunOptions o;
  o.timeout = kPatience;
  RunResult r = run({"import", "-window", id, "-depth", "8", "ppm:" + out.string()}, o);
  if (!r.ok() || !std::filesystem::exists(out)) return {};
  return read_ppm(read_file(out));
}

bool group_gone(pid_t group) { return ::kill(-group, 0) != 0 && errno == ESRCH; }

}  // namespace lumra::testing
