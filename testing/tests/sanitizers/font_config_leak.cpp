// A font configuration of ours made and never destroyed, as a painter that forgets
// FcConfigDestroy would leave it: the leak checker must report it through the project's
// suppression file. It is made on a thread of its own, whose stack goes with it, so that
// no stale copy of the pointer left on the main thread's stack keeps it in reach.

#include <fontconfig/fontconfig.h>

#include <thread>

namespace {
FcConfig* volatile g_seen = nullptr;
}  // namespace

int main() {
  std::thread maker([] {
    g_seen = FcInitLoadConfigAndFonts();
    g_seen = nullptr;
  });
  maker.join();
  return 0;
}
