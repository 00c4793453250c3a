#pragma once

// The installation jobs of the setup and settings windows: what the chosen settings need,
// whether a job may start (one at a time, room on the disk, the administrator's offline
// policy), the installer run on a thread of its own with its progress sent to every window,
// and the installed paths written to the settings. In preview mode a download is played.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lumra/base/clock.hpp"
#include "lumra/base/poisonable.hpp"
#include "lumra/base/thread.hpp"
#include "setup/app.hpp"
#include "setup/catalogue.hpp"
#include "setup/fetch.hpp"

namespace lumra::setup {

inline constexpr std::string_view kOfflineText =
    "your administrator's policy keeps Lumra offline, so models are not downloaded; ask them "
    "to put the models in place";

// The room kept free beside the models being installed.
inline constexpr std::uint64_t kSpareBytes = 500'000'000;

// The arguments of the "install" command.
struct InstallRequest {
  std::string dir;
  std::string server;  // a model-server build
  bool fallback = false;
  bool korean = false;
  std::vector<std::string> voices;  // language codes
  std::vector<std::string> reuse;   // folders to search for identical files
};

// {"state": "progress", "step", "file", "done", "total"}
Json progress_json(const fetch::Progress& p);
// "disk", "folder", "network", "checksum" or "other": the words the page has for it.
std::string error_kind(const fetch::Error& e);
// The outcome of a played download.
Json preview_done();
// "not enough free space: {} MB needed" when `needed` bytes and the spare room do not fit.
[[nodiscard]] std::optional<Error> space_refusal(std::uint64_t needed,
                                                 std::optional<std::uint64_t> available);

class Installs {
 public:
  struct Options {
    const Manifest* catalogue = nullptr;  // null: the built-in one
    const base::Clock* clock = nullptr;   // paces the played downloads; null: the real clock
    fetch::Options fetch;
    // The free bytes where a folder would be made; null: the disk's own.
    std::function<std::optional<std::uint64_t>(const Path&)> free_space;
  };

  explicit Installs(App& app);
  Installs(App& app, Options options);
  // Raises the running job's cancel flag and waits for every job thread.
  ~Installs();
  Installs(const Installs&) = delete;
  Installs& operator=(const Installs&) = delete;

  // The catalogue as last read with the values of a store named by LUMRA_MODEL_STORE
  // (its manifest's sizes and digests), else the catalogue's own.
  std::shared_ptr<const Manifest> catalogue();
  // The model-server build of this machine, worked out once.
  const ServerChoice& server_choice();
  // The models folder for the current settings.
  Path models_dir(const std::optional<std::string>& dir) const;

  // The "models" command: read with the named store's manifest, read anew.
  Json models(const std::optional<std::string>& dir);

  // The catalogue components an install request needs, in installing order.
  [[nodiscard]] std::expected<std::vector<const Component*>, Error> components_for(
      const InstallRequest& r) {
    return components_in(*catalogue_, r);
  }

  // Commands: null once a job is started, else the refusal.
  [[nodiscard]] std::expected<void, Error> install(const InstallRequest& r);
  void install_cancel();
  // The number of partial downloads deleted.
  [[nodiscard]] std::expected<std::uint64_t, Error> install_discard(const std::string& dir);
  [[nodiscard]] std::expected<void, Error> voice_quality(const std::string& quality);
  [[nodiscard]] std::expected<void, Error> install_speaker_model();

  // One component into the models folder, reported on `event`; writes no settings.
  [[nodiscard]] std::expected<void, Error> install_one(const Component& c, std::string event);
  // The start-up step named after the speaker model: it only reads the settings.
  void fetch_speaker_model();

  // The outcome of an install or speaker-model job, writing the settings on success.
  Json installed(const std::expected<fetch::Counts, fetch::Error>& result, const Path& folder,
                 const std::vector<const Component*>& components, bool fallback);

  // Whether a job holds the installation slot.
  bool busy();
  // Waits until every job thread has ended.
  void wait();
  // Leaves the slot's lock broken, as a holder that failed would (tests).
  void break_slot();

 private:
  using Flag = std::shared_ptr<std::atomic<bool>>;

  // What a job installs: its components in the catalogue with the store's values, and
  // the further folders to take their files from (a folder store among them).
  struct Stock {
    std::shared_ptr<const Manifest> catalogue;
    std::vector<const Component*> components;
    std::vector<Path> reuse;
  };

  [[nodiscard]] std::expected<std::vector<const Component*>, Error> components_in(
      const Manifest& m, const InstallRequest& r);
  // Reads the named store's manifest (on the job's thread: it may be on the network);
  // the failed outcome when the store has none, cannot be read or lacks a wanted file.
  [[nodiscard]] std::expected<Stock, Json> stock(const std::vector<const Component*>& wanted,
                                                 const Path& folder, std::vector<Path> reuse);
  std::shared_ptr<const Manifest> own_catalogue() const;
  void remember(std::shared_ptr<const Manifest> m, bool from_store);
  struct Ran {
    Stock stock;
    std::expected<fetch::Counts, fetch::Error> result;
  };
  // A job's work: its stock, then the installer with progress on `event`.
  [[nodiscard]] std::expected<Ran, Json> run(const std::vector<const Component*>& wanted,
                                             const Path& folder, std::vector<Path> reuse,
                                             const std::atomic<bool>& cancel,
                                             const std::string& event);

  [[nodiscard]] std::expected<Flag, Error> take_slot();
  void release_slot();
  [[nodiscard]] std::expected<void, Error> start(std::string name, std::function<void()> body);
  // Plays the download on a thread of its own; the slot is released at its end.
  [[nodiscard]] std::expected<void, Error> play_preview(
      const std::vector<const Component*>& components, Flag flag, std::string event,
      Json final_payload);
  [[nodiscard]] std::optional<Error> room_for(const std::vector<const Component*>& components,
                                              const Path& folder) const;
  fetch::ProgressFn progress_on(std::string event);

  App& app_;
  const Manifest* catalogue_;
  const base::Clock& clock_;
  fetch::Options fetch_;
  std::function<std::optional<std::uint64_t>(const Path&)> free_space_;

  mutable std::mutex latest_mu_;  // guards latest_ and latest_from_store_
  std::shared_ptr<const Manifest> latest_;
  bool latest_from_store_ = false;  // it holds a named store's manifest

  base::Poisonable<Flag> slot_;
  std::once_flag server_once_;
  ServerChoice server_;

  // The job threads; the last member, so they end before what they use.
  base::Crew jobs_;
};

}  // namespace lumra::setup
