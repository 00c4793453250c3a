#pragma once

// Captions of a media file, kept as subtitle files timed by the file's own clock. A run
// decodes the file's sound, stops the live session, runs a session engine of its own on
// the samples as fast as it takes them, keeps every finished caption in a subtitle
// session of its own, and reports where it stands as "file-captions" events (at most
// four a second, plus every change of state). While a run exists the engine host's
// start hold is set from the end of decoding, so no live session starts meanwhile.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/host.hpp"
#include "lumra/base/poisonable.hpp"
#include "lumra/base/thread.hpp"
#include "settings/record.hpp"
#include "viewing/subtitle_files.hpp"

namespace lumra::viewing {

struct Progress {
  std::optional<double> seconds;  // the media's length
  std::optional<double> left;     // estimated seconds of work left
  std::optional<std::string> id;  // the subtitle session's name
  std::optional<std::string> error;
  // "idle" before any run, then "decoding", "loading", "running", "paused",
  // "finishing", "done", "failed" or "cancelled".
  std::string state = "idle";
  double done = 0;  // seconds of media handled
  std::uint64_t cues = 0;
  double elapsed = 0;  // seconds since the worker began

  Json json() const;
};

// The saved-notes folder for the settings in force.
using NotesDir = std::function<std::filesystem::path(const settings::Settings&)>;

class FileCaptions {
 public:
  // `host` outlives this value.
  FileCaptions(host::EngineHost& host, NotesDir notes_dir);
  // Cancels a run still going and waits for its end.
  ~FileCaptions();
  FileCaptions(const FileCaptions&) = delete;
  FileCaptions& operator=(const FileCaptions&) = delete;

  // "not-viewing" outside the viewing profile, "busy" while a run exists.
  [[nodiscard]] std::expected<void, std::string> start(std::filesystem::path path, bool original);
  void pause(bool on);
  void cancel();
  // The progress object and "busy"; "busy" alone when the progress lock is broken.
  Json status();
  bool busy();
  // Seconds of work per second of media, as the last finished run measured it.
  std::optional<double> speed();

 private:
  struct Handles {
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<std::atomic<bool>> pause;
    std::shared_ptr<base::Poisonable<std::optional<host::Controls>>> controls;
  };
  class Run;

  void tell();
  template <class F>
  void update(F&& change);

  host::EngineHost& host_;
  NotesDir notes_dir_;
  base::Poisonable<Progress> progress_;
  base::Poisonable<std::optional<double>> speed_;
  base::Poisonable<std::optional<Handles>> slot_;
  base::Crew crew_;  // last: its end joins the worker before the rest goes
};

}  // namespace lumra::viewing
