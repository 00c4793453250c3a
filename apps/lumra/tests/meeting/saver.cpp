// Saves a growing meeting with its transcript kept, one finished line at a time and
// each save waited for, into the folder given, until it is killed. Prints "ready" once
// the first save is done.

#include <cstdio>
#include <string>

#include "meeting/saved_notes.hpp"

int main(int argc, char** argv) {
  using namespace lumra::meeting;
  if (argc != 2) return 2;
  SavedNotes notes;
  notes.begin(1'700'000'000'000, "en");
  if (!notes.set(argv[1], true, true, false)) return 1;
  std::puts("ready");
  std::fflush(stdout);
  for (std::uint64_t id = 1;; ++id) {
    notes.feed(Json{{"kind", "line"},
                    {"id", id},
                    {"speaker", 1},
                    {"source", "line " + std::to_string(id) + " " + std::string(200, 's')},
                    {"target", "ligne " + std::to_string(id)},
                    {"lang", {{"source", "en"}, {"target", "fr"}}}},
               {});
    notes.settle();
  }
}
