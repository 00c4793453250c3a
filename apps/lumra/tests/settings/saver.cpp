// Saves one of two records, in turn, to the settings file given, until it is killed.
// Prints "ready" once the first save is done.

#include <cstdio>
#include <filesystem>

#include "settings/file.hpp"

int main(int argc, char** argv) {
  using namespace lumra::settings;
  if (argc != 2) return 2;
  std::filesystem::path path = argv[1];
  auto store = file_store(path.parent_path() / "credentials");
  SettingsFile file(path, *store);
  Settings a;
  Settings b;
  b.caption_size = 44;
  b.glossary = std::string(20000, 'g');  // a write long enough to be caught halfway
  for (unsigned long i = 0;; ++i) {
    if (!file.save(i % 2 ? b : a)) return 1;
    if (i == 0) {
      std::puts("ready");
      std::fflush(stdout);
    }
  }
}
