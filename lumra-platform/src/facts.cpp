#include "lumra/platform/facts.hpp"

#include <sys/utsname.h>

#include <mutex>

namespace lumra::platform {
namespace {

std::mutex g_mu;
std::optional<Facts> g_override;

}  // namespace

Facts machine_facts() {
  Facts f;
  f.platform = "linux";
  utsname u{};
  f.arch = uname(&u) == 0 ? u.machine : "x86_64";
  if (f.arch == "amd64") f.arch = "x86_64";
  f.platform_arch = f.platform + "-" + f.arch;
  f.llama_build = "cpu";
  // PulseAudio can record one client's stream.
  f.app_capture = true;
  return f;
}

Facts macos_facts() {
  return Facts{.platform = "macos",
               .platform_arch = "macos-aarch64",
               .arch = "aarch64",
               .llama_build = "metal",
               .app_capture = true};
}

Facts facts() {
  std::lock_guard lk(g_mu);
  if (g_override) return *g_override;
  static const Facts machine = machine_facts();
  return machine;
}

ScopedFacts::ScopedFacts(Facts f) {
  std::lock_guard lk(g_mu);
  previous_ = g_override;
  g_override = std::move(f);
}

ScopedFacts::~ScopedFacts() {
  std::lock_guard lk(g_mu);
  g_override = previous_;
}

}  // namespace lumra::platform
