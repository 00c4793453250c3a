// Saved meetings' costs, each against a baseline measured in the same run:
//   a meeting of LINES finished lines with the transcript kept: the engine's run thread's
//   longest wait on handing a line over, and the bytes written over the meeting, against
//   writing the final file once;
//   searching 500 saved meetings for a word, against `grep -r -i -l` of the same word.
//
//   lumra_meeting_bench [LINES]   (20000 by default)

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "meeting/library.hpp"
#include "meeting/saved_notes.hpp"

using namespace lumra;
using namespace lumra::meeting;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Bytes this process has written through system calls so far.
std::uint64_t written_bytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

Json line(std::uint64_t id) {
  return Json{{"kind", "line"},
              {"id", id},
              {"speaker", id % 4},
              {"source", fmt::format("This is what was said as line {} of the meeting today", id)},
              {"target", fmt::format("Das wurde als Zeile {} der heutigen Sitzung gesagt", id)},
              {"lang", {{"source", "en"}, {"target", "de"}}}};
}

void saving(const testing::TempDir& dir, std::uint64_t lines) {
  SavedNotes notes;
  notes.begin(1'700'000'000'000, "de");
  if (!notes.set(dir / "live", true, true, false)) std::exit(1);
  double longest = 0;
  const std::uint64_t before = written_bytes();
  const auto t0 = Clock::now();
  for (std::uint64_t id = 1; id <= lines; ++id) {
    const auto at = Clock::now();
    notes.feed(line(id), {});
    longest = std::max(longest, ms_since(at));
  }
  notes.settle();
  const double total_ms = ms_since(t0);
  const std::uint64_t bytes = written_bytes() - before;

  // The bare cost: the final document written once.
  Meeting m;
  m.keep_transcript = true;
  m.started = 1'700'000'000'000;
  for (std::uint64_t id = 1; id <= lines; ++id) m.lines[id] = make_line(line(id));
  m.path = dir / "once/lumra-notes-1.json";
  const auto tb = Clock::now();
  const std::string built = document_text(m.document(1));
  const double build_ms = ms_since(tb);
  const std::uint64_t once_before = written_bytes();
  const auto t1 = Clock::now();
  (void)m.write();
  const double once_ms = ms_since(t1);
  const std::uint64_t once_bytes = written_bytes() - once_before;
  std::printf("saving a %llu-line meeting with its transcript kept:\n",
              static_cast<unsigned long long>(lines));
  std::printf(
      "  run thread's longest wait on a line: %.3f ms (the final file written once: %.1f ms)\n",
      longest, once_ms);
  std::printf("  bytes written over the meeting: %.1f MB (the final file once: %.2f MB, %.0fx)\n",
              bytes / 1e6, once_bytes / 1e6,
              double(bytes) / double(std::max<std::uint64_t>(once_bytes, 1)));
  std::printf(
      "  whole meeting fed and settled: %.0f ms; the final document built and "
      "serialised alone: %.1f ms (%zu bytes)\n",
      total_ms, build_ms, built.size());
}

void searching(const testing::TempDir& dir) {
  const fs::path lib = dir / "library";
  fs::create_directories(lib);
  for (int i = 0; i < 500; ++i) {
    Meeting m;
    m.keep_transcript = true;
    m.started = 1'600'000'000'000 + i;
    for (std::uint64_t id = 1; id <= 200; ++id) m.lines[id] = make_line(line(id));
    if (i == 250) {
      Json said = line(100);
      said["source"] = "the Zebrafish budget came up";
      m.lines[100] = make_line(said);
    }
    m.path = lib / fmt::format("lumra-notes-{}.json", m.started);
    (void)m.write();
  }
  const auto t0 = Clock::now();
  const Json found = list(lib, "zebrafish");
  const double ours = ms_since(t0);
  const auto t1 = Clock::now();
  auto r = testing::run({"grep", "-r", "-i", "-l", "zebrafish", lib.string()});
  const double grep_ms = ms_since(t1);
  std::printf(
      "searching 500 saved meetings (200 lines each): %.0f ms, %zu found "
      "(grep -r -i -l: %.0f ms, %zu found)\n",
      ours, found["meetings"].size(), grep_ms,
      static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n')));
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : kMostLines;
  testing::TempDir dir("lumra-meeting-bench");
  saving(dir, lines);
  searching(dir);
}
