#pragma once

// Keeping the captions of a viewing run as subtitle files. Cues are collected for the
// whole run whether keeping is on or not; while it is on, every accepted line rewrites
// the three files.
//
// Feeding never waits for the disk: it changes the session under the keeping lock and
// hands the rewrite to a writer thread of the value's own, which writes one state at a
// time and always the newest next. `set` writes on its caller's thread (its answer is
// that write's outcome), after any write in flight.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "lumra/base/clock.hpp"
#include "lumra/base/poisonable.hpp"
#include "viewing/subtitle_files.hpp"

namespace lumra::viewing {

inline constexpr std::size_t kMostCues = 20'000;
inline constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";

class Subtitles {
 public:
  // `told` gets the status after each failed write the writer thread made (on that
  // thread) and after a deletion closed the open session.
  explicit Subtitles(const base::Clock& clock = base::real_clock(),
                     std::function<void(const Json& status)> told = {});
  // Finishes the newest rewrite still owed, then ends the writer.
  ~Subtitles();
  Subtitles(const Subtitles&) = delete;
  Subtitles& operator=(const Subtitles&) = delete;

  // The run's start in milliseconds since 1970.
  void begin(std::uint64_t run_start_ms);
  // Keeping on (opening the session when none is open, then writing it) or off.
  [[nodiscard]] std::expected<void, std::string> set(const std::filesystem::path& folder, bool on,
                                                     bool original);
  // One engine event object; nothing unless `viewing`.
  void feed(const Json& event, bool viewing, bool mask);
  // {"on", "original", "cues", "error"}; {"on": false} when the lock is broken.
  Json status();
  // Forgets the whole run once the newest state is on disk; answers whether a session
  // had been open. Files stay.
  bool end();

  // Waits until the newest state is on disk (or nothing is owed); the last write's error.
  std::optional<std::string> flush();
  std::size_t cue_count();
  // The last write's error, none after a good one.
  std::optional<std::string> error();
  // The open session's name, none while keeping is off.
  std::optional<std::string> name();

  // Deletes a kept session's files, closing it first when it is the open one.
  [[nodiscard]] std::expected<void, std::string> delete_saved(const std::filesystem::path& folder,
                                                              std::string_view id);

 private:
  friend struct SubtitlesAccess;  // tests: a holder that fails inside the lock

  std::uint64_t now_ms() const;
  void owe_write();
  // Writes the newest state and keeps its outcome; takes `io_`.
  void write_newest();
  // The same with `io_` held.
  void write_newest_held();
  // A rewrite owed and not yet begun, made here before the session closes.
  void write_owed();
  void writer(std::stop_token stop);

  const base::Clock& clock_;
  std::function<void(const Json&)> told_;
  base::Poisonable<Session> session_;  // the keeping lock
  std::mutex io_;                      // guards the files: one write at a time
  // Guards owed_, writing_, closing_, writer_gone_ and writer_'s start; changed_ waits on it.
  std::mutex queue_;
  std::condition_variable changed_;
  bool owed_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool writer_gone_ = false;  // its thread ended; writes are made by their callers
  std::jthread writer_;
};

// The kept sessions in the folder, newest first: {"id", "started", "updated",
// "languages", "cues", "srt", "vtt"}.
Json list_saved(const std::filesystem::path& folder);
// Removes the session's three files; missing ones are skipped.
[[nodiscard]] std::expected<void, std::string> delete_files(const std::filesystem::path& folder,
                                                            std::string_view id);
// Removes every kept file of the folder, leftovers of cut-short writes included.
void delete_all(const std::filesystem::path& folder);

}  // namespace lumra::viewing
