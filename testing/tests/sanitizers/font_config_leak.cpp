// A font configuration of ours made and never destroyed, as a painter that forgets
// FcConfigDestroy would leave it: the leak checker must report it through the project's
// suppression file.

#include <fontconfig/fontconfig.h>

namespace {
FcConfig* volatile g_seen = nullptr;
}  // namespace

int main() {
  g_seen = FcInitLoadConfigAndFonts();
  g_seen = nullptr;
  return 0;
}
