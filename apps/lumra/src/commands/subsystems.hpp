#pragma once

// The subsystems the commands and the settings' effects reach, one class per area where
// tests put a recording fake in place: the engine host's live run, the window shell,
// nearby sharing and media viewing. Each has one real implementation over the
// application's own; tests derive from it and override what they check.
//
// Every member may be called from any thread and must not block the window thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/handle.hpp"
#include "lumra/base/error.hpp"
#include "lumra/base/json.hpp"
#include "nearby/labels.hpp"
#include "settings/queries.hpp"

namespace lumra::commands {

using Json = base::Json;
using Settings = settings::Settings;
using Path = std::filesystem::path;
using app::Handle;
using engine::core::PairPack;
// A feature's outcome: done, or the text the page is given.
template <class T = void>
using Result = std::expected<T, std::string>;
template <class T = void>
using Done = std::expected<T, base::Error>;

// The engine host: live runs and their controls.
class Session {
 public:
  virtual ~Session() = default;
  virtual bool is_running() = 0;
  virtual bool exists() = 0;
  virtual bool in_meeting() = 0;
  // A run of a meeting still goes, or a restart carries the meeting on.
  virtual bool holds_meeting() = 0;
  virtual bool is_starting() = 0;
  virtual void start() = 0;
  virtual void pause(bool on) = 0;
  virtual void stop() = 0;
  // The running session's controls; each call is dropped when no session runs.
  virtual bool has_controls() = 0;
  virtual void reply(std::string text) = 0;
  virtual void ask(std::uint64_t id, std::string question) = 0;
  virtual void recall(std::uint32_t seconds) = 0;
  virtual void take_notes() = 0;
  virtual void retranslate(std::uint64_t id) = 0;
  virtual void retranslate_as(std::uint64_t id, std::string source) = 0;
  virtual void merge_speakers(std::uint32_t retired, std::uint32_t kept) = 0;
  virtual void name_speaker(std::uint32_t speaker, std::optional<std::string> name) = 0;
  virtual void set_consent(bool voices, bool names) = 0;
  virtual void set_pack(const PairPack& pack) = 0;
  virtual void set_condensed(bool on) = 0;
  virtual void set_profile(bool viewing) = 0;
  virtual void set_my_names(std::vector<std::string> names) = 0;
  virtual void set_bilingual_notes(bool on) = 0;
  // Reading aloud.
  virtual std::optional<std::string> speaker_voice(std::uint32_t speaker) = 0;
  virtual std::optional<std::string> next_speaker_voice(std::uint32_t speaker) = 0;
  virtual void whisper_play_aloud() = 0;
  // given, read, skipped, failed
  virtual std::optional<std::array<std::uint64_t, 4>> whisper_counts() = 0;
  virtual void set_whisper(bool on) = 0;
  // Warm models: 0 cold, 1 preparing, 2 ready.
  virtual int warm_state() = 0;
  virtual void warm_set_keep(std::chrono::seconds keep) = 0;
  virtual void prepare() = 0;
  // The lines of the current run; 0 before the first.
  virtual std::uint64_t line_count() = 0;
  virtual void start_preview() = 0;
  virtual void restart_engine(const Settings& settings) = 0;
  virtual std::optional<std::string> room_to_switch(const Settings& current,
                                                    const Settings& next) = 0;
  virtual void trace(const Json& record) = 0;
  // The live run translates with the application's own model; none without a run.
  virtual std::optional<bool> shared_model() = 0;
  // The turn of a face-to-face conversation by turns (true: the user speaks next).
  virtual void face_turn(bool mine) = 0;
};

// The window shell.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual void hide_captions() = 0;
  virtual void band_handle(const std::vector<std::array<double, 4>>& rects) = 0;
  [[nodiscard]] virtual Done<> notes_window(bool open) = 0;
  virtual std::optional<Json> menu_space() = 0;
  virtual std::string menu_room(bool open, bool modal, double height) = 0;
  virtual Json mode_state(const std::string& window) = 0;
  [[nodiscard]] virtual Done<Json> set_mode(const std::string& mode, bool start, bool face) = 0;
  virtual std::string caption_sample(const std::string& window) = 0;
  [[nodiscard]] virtual Done<std::string> caption_sample_show() = 0;
  virtual Json snap_board() = 0;
  [[nodiscard]] virtual Done<> caption_undock(double across, double down) = 0;
  // What a settings change reaches.
  virtual bool take_one_on_one() = 0;
  virtual void end_sample() = 0;
  virtual void take_choice() = 0;
  virtual void lay_out(const Settings& settings) = 0;
  virtual void switch_mode() = 0;
  virtual void refresh() = 0;
  virtual void band_sync_shortcut(bool viewing) = 0;
  virtual void notes_protect(bool on) = 0;
  // The screens, primary first, with their work areas.
  virtual Json screens() = 0;
  // The main window of the mode, brought up.
  [[nodiscard]] virtual Done<> open_main() = 0;
};

// Nearby sharing.
class Nearby {
 public:
  virtual ~Nearby() = default;
  [[nodiscard]] virtual Done<Json> start(nearby::Labels labels,
                                         const std::optional<std::string>& address) = 0;
  virtual void stop_sharing() = 0;
  virtual Json status() = 0;
  virtual bool serving() = 0;
  virtual Json networks() = 0;
  virtual bool talk_hand(std::uint32_t n, bool take) = 0;
  [[nodiscard]] virtual Done<Json> confirmation_status() = 0;
  [[nodiscard]] virtual Done<Json> confirmation_review(std::uint64_t id) = 0;
  [[nodiscard]] virtual Done<Json> confirmation_send(std::uint64_t id, const std::string& revision,
                                                     const std::string& recipient) = 0;
  virtual void invalidate_confirmation(std::uint64_t id) = 0;
  virtual void clear_confirmations() = 0;
  // True pauses the viewers' confirmations.
  virtual void set_confirmation_input(bool paused) = 0;
  virtual void set_look(const settings::CaptionLook& look) = 0;
  virtual void set_on_server(bool cloud) = 0;
};

// Media viewing: captions of a file and subtitle keeping. Its errors are the pages' codes.
class Viewing {
 public:
  virtual ~Viewing() = default;
  // Seconds, none when the container does not tell; blocking.
  [[nodiscard]] virtual Result<std::optional<double>> probe(const std::string& path) = 0;
  [[nodiscard]] virtual Result<> start(std::string path, bool original) = 0;
  virtual void pause(bool on) = 0;
  virtual void cancel() = 0;
  virtual Json status() = 0;
  virtual std::optional<double> measured_ratio() = 0;
  [[nodiscard]] virtual Result<> subtitles_set(const Path& dir, bool on, bool original) = 0;
  virtual Json subtitles_status() = 0;
  virtual Json saved_list(const Path& dir) = 0;
  [[nodiscard]] virtual Result<> saved_delete(const Path& dir, const std::string& id) = 0;
  virtual void delete_all(const Path& dir) = 0;
  virtual void subtitles_end() = 0;
};

// --- the program's own, over the application state of the handle -----------------------

class EngineSession : public Session {
 public:
  explicit EngineSession(Handle h) : h_(h) {}
  bool is_running() override;
  bool exists() override;
  bool in_meeting() override;
  bool holds_meeting() override;
  bool is_starting() override;
  void start() override;
  void pause(bool on) override;
  void stop() override;
  bool has_controls() override;
  void reply(std::string text) override;
  void ask(std::uint64_t id, std::string question) override;
  void recall(std::uint32_t seconds) override;
  void take_notes() override;
  void retranslate(std::uint64_t id) override;
  void retranslate_as(std::uint64_t id, std::string source) override;
  void merge_speakers(std::uint32_t retired, std::uint32_t kept) override;
  void name_speaker(std::uint32_t speaker, std::optional<std::string> name) override;
  void set_consent(bool voices, bool names) override;
  void set_pack(const PairPack& pack) override;
  void set_condensed(bool on) override;
  void set_profile(bool viewing) override;
  void set_my_names(std::vector<std::string> names) override;
  void set_bilingual_notes(bool on) override;
  std::optional<std::string> speaker_voice(std::uint32_t speaker) override;
  std::optional<std::string> next_speaker_voice(std::uint32_t speaker) override;
  void whisper_play_aloud() override;
  std::optional<std::array<std::uint64_t, 4>> whisper_counts() override;
  void set_whisper(bool on) override;
  int warm_state() override;
  void warm_set_keep(std::chrono::seconds keep) override;
  void prepare() override;
  std::uint64_t line_count() override;
  void start_preview() override;
  void restart_engine(const Settings& settings) override;
  std::optional<std::string> room_to_switch(const Settings& current, const Settings& next) override;
  void trace(const Json& record) override;
  std::optional<bool> shared_model() override;
  void face_turn(bool mine) override;

 protected:
  Handle h_;
};

class WindowShell : public Shell {
 public:
  explicit WindowShell(Handle h) : h_(h) {}
  void hide_captions() override;
  void band_handle(const std::vector<std::array<double, 4>>& rects) override;
  Done<> notes_window(bool open) override;
  std::optional<Json> menu_space() override;
  std::string menu_room(bool open, bool modal, double height) override;
  Json mode_state(const std::string& window) override;
  Done<Json> set_mode(const std::string& mode, bool start, bool face) override;
  std::string caption_sample(const std::string& window) override;
  Done<std::string> caption_sample_show() override;
  Json snap_board() override;
  Done<> caption_undock(double across, double down) override;
  bool take_one_on_one() override;
  void end_sample() override;
  void take_choice() override;
  void lay_out(const Settings& settings) override;
  void switch_mode() override;
  void refresh() override;
  void band_sync_shortcut(bool viewing) override;
  void notes_protect(bool on) override;
  Json screens() override;
  Done<> open_main() override;

 protected:
  Handle h_;
};

class NearbySharing : public Nearby {
 public:
  explicit NearbySharing(Handle h) : h_(h) {}
  Done<Json> start(nearby::Labels labels, const std::optional<std::string>& address) override;
  void stop_sharing() override;
  Json status() override;
  bool serving() override;
  Json networks() override;
  bool talk_hand(std::uint32_t n, bool take) override;
  Done<Json> confirmation_status() override;
  Done<Json> confirmation_review(std::uint64_t id) override;
  Done<Json> confirmation_send(std::uint64_t id, const std::string& revision,
                               const std::string& recipient) override;
  void invalidate_confirmation(std::uint64_t id) override;
  void clear_confirmations() override;
  void set_confirmation_input(bool paused) override;
  void set_look(const settings::CaptionLook& look) override;
  void set_on_server(bool cloud) override;

 protected:
  Handle h_;
};

class MediaViewing : public Viewing {
 public:
  explicit MediaViewing(Handle h) : h_(h) {}
  Result<std::optional<double>> probe(const std::string& path) override;
  Result<> start(std::string path, bool original) override;
  void pause(bool on) override;
  void cancel() override;
  Json status() override;
  std::optional<double> measured_ratio() override;
  Result<> subtitles_set(const Path& dir, bool on, bool original) override;
  Json subtitles_status() override;
  Json saved_list(const Path& dir) override;
  Result<> saved_delete(const Path& dir, const std::string& id) override;
  void delete_all(const Path& dir) override;
  void subtitles_end() override;

 protected:
  Handle h_;
};

// One of each, as the layer holds them.
struct Subsystems {
  std::shared_ptr<Session> session;
  std::shared_ptr<Shell> shell;
  std::shared_ptr<Nearby> nearby;
  std::shared_ptr<Viewing> viewing;
  // The program's own.
  static Subsystems of(Handle h);
};

}  // namespace lumra::commands
