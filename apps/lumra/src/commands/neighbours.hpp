#pragma once

// Where the commands reach the subsystems built beside them: the engine host's session
// operations, the window shell, meeting context, nearby sharing, reading aloud's audio and
// media viewing; the standard set calls the real ones. Tests put recording fakes in place.
// The features not built yet are the application state's (`features/`), not here.
//
// Every member may be called from any thread and must not block the window thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/handle.hpp"
#include "lumra/base/json.hpp"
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

// The engine host (live runs and their controls).
struct Session {
  std::function<bool(Handle)> is_running;
  std::function<bool(Handle)> exists;
  std::function<bool(Handle)> in_meeting;
  std::function<bool(Handle)> is_starting;
  std::function<void(Handle)> start;
  std::function<void(Handle, bool on)> pause;
  std::function<void(Handle)> stop;
  // The running session's controls; each call is dropped when no session runs.
  std::function<bool(Handle)> has_controls;
  std::function<void(Handle, std::string text)> reply;
  std::function<void(Handle, std::uint64_t id, std::string question)> ask;
  std::function<void(Handle, std::uint32_t seconds)> recall;
  std::function<void(Handle)> take_notes;
  std::function<void(Handle, std::uint64_t id)> retranslate;
  std::function<void(Handle, std::uint64_t id, std::string source)> retranslate_as;
  std::function<void(Handle, std::uint32_t retired, std::uint32_t kept)> merge_speakers;
  std::function<void(Handle, std::uint32_t speaker, std::optional<std::string> name)> name_speaker;
  std::function<void(Handle, bool voices, bool names)> set_consent;
  std::function<void(Handle, const PairPack&)> set_pack;
  std::function<void(Handle, bool on)> set_condensed;
  std::function<void(Handle, bool viewing)> set_profile;
  std::function<void(Handle, std::vector<std::string>)> set_my_names;
  std::function<void(Handle, bool on)> set_bilingual_notes;
  // Reading aloud.
  std::function<std::optional<std::string>(Handle, std::uint32_t speaker)> speaker_voice;
  std::function<std::optional<std::string>(Handle, std::uint32_t speaker)> next_speaker_voice;
  std::function<void(Handle)> whisper_play_aloud;
  // given, read, skipped, failed
  std::function<std::optional<std::array<std::uint64_t, 4>>(Handle)> whisper_counts;
  std::function<void(Handle, bool on)> set_whisper;
  // Warm models: 0 cold, 1 preparing, 2 ready.
  std::function<int(Handle)> warm_state;
  std::function<void(Handle, std::chrono::seconds)> warm_set_keep;
  std::function<void(Handle)> prepare;
  // The lines of the current run; 0 before the first.
  std::function<std::uint64_t(Handle)> line_count;
  std::function<void(Handle)> start_preview;
  std::function<void(Handle, const Settings&)> restart_engine;
  std::function<std::optional<std::string>(Handle, const Settings& current, const Settings& next)>
      room_to_switch;
  std::function<void(Handle, const Json& record)> trace;
  // The live run translates with the application's own model; none without a run.
  std::function<std::optional<bool>(Handle)> shared_model;
  // The turn of a face-to-face conversation by turns (true: the user speaks next).
  std::function<void(Handle, bool mine)> face_turn;
};

// The window shell.
struct Shell {
  std::function<void(Handle)> hide_captions;
  std::function<void(Handle, std::vector<std::array<double, 4>> rects)> band_handle;
  std::function<Result<>(Handle, bool open)> notes_window;
  std::function<std::optional<Json>(Handle, const std::string& window)> menu_space;
  std::function<std::string(Handle, bool open, bool modal, double height)> menu_room;
  std::function<Json(Handle, const std::string& window)> mode_state;
  std::function<Result<Json>(Handle, const std::string& mode, bool start, bool face)> set_mode;
  std::function<std::string(Handle, const std::string& window)> caption_sample;
  std::function<Result<std::string>(Handle)> caption_sample_show;
  std::function<Json(Handle)> snap_board;
  std::function<Result<>(Handle, double across, double down)> caption_undock;
  // What a settings change reaches.
  std::function<bool(Handle)> take_one_on_one;
  std::function<void(Handle)> end_sample;
  std::function<void(Handle)> take_choice;
  std::function<void(Handle, const Settings&)> lay_out;
  std::function<void(Handle)> switch_mode;
  std::function<void(Handle)> refresh;
  std::function<void(Handle, bool viewing)> band_sync_shortcut;
  std::function<void(Handle, bool on)> notes_protect;
  // The screens, primary first, with their work areas.
  std::function<Json(Handle)> screens;
  // The main window of the mode, brought up.
  std::function<Result<>(Handle)> open_main;
};

// Meeting context: the material of the meeting, glossary packs, term meanings and the
// suggested terms.
struct Context {
  std::function<Json(Handle)> material_view;
  std::function<Json(Handle, std::string text)> material_set;
  std::function<Json(Handle)> material_clear;
  std::function<Result<Json>(Handle, std::string heard, std::string term, bool keep)>
      material_correct;
  std::function<Result<Json>(Handle, std::string path)> material_event_open;
  std::function<Json(Handle)> material_event_clear;
  std::function<Json(Handle)> glossary_packs;
  std::function<Json(Handle, std::string lang)> term_meanings;
  // {suggestions}; blocking.
  std::function<Result<Json>(Handle)> suggestions;
  std::function<void(Handle, std::string term)> dismiss_suggestion;
  std::function<void(Handle)> push_glossary;
};

// Nearby sharing.
struct Nearby {
  std::function<Result<Json>(Handle, const Json& labels, std::optional<std::string> address)> start;
  std::function<void(Handle)> stop_sharing;
  std::function<Json(Handle)> status;
  std::function<bool(Handle)> serving;
  std::function<Json(Handle)> networks;
  std::function<bool(Handle, std::uint32_t n, bool take)> talk_hand;
  std::function<Result<Json>(Handle)> confirmation_status;
  std::function<Result<Json>(Handle, std::uint64_t id)> confirmation_review;
  std::function<Result<Json>(Handle, std::uint64_t id, std::string revision, std::string recipient)>
      confirmation_send;
  std::function<void(Handle, std::uint64_t id)> invalidate_confirmation;
  std::function<void(Handle)> clear_confirmations;
  // True pauses the viewers' confirmations.
  std::function<void(Handle, bool paused)> set_confirmation_input;
  std::function<void(Handle, const settings::CaptionLook&)> set_look;
  std::function<void(Handle, bool cloud)> set_on_server;
};

// Reading aloud's audio and the lowering of other sound.
struct Speech {
  std::function<void(Handle, const Settings&)> dub_set_level;
};

// Media viewing: captions of a file and subtitle keeping.
struct Viewing {
  // Seconds, none when the container does not tell; blocking.
  std::function<Result<std::optional<double>>(Handle, std::string path)> probe;
  std::function<Result<>(Handle, std::string path, bool original)> start;
  std::function<void(Handle, bool on)> pause;
  std::function<void(Handle)> cancel;
  std::function<Json(Handle)> status;
  std::function<std::optional<double>(Handle)> measured_ratio;
  std::function<Result<>(Handle, const Path& dir, bool on, bool original)> subtitles_set;
  std::function<Json(Handle)> subtitles_status;
  std::function<Json(Handle, const Path& dir)> saved_list;
  std::function<Result<>(Handle, const Path& dir, std::string id)> saved_delete;
  std::function<void(Handle, const Path& dir)> delete_all;
  std::function<void(Handle)> subtitles_end;
};

struct Neighbours {
  Session session;
  Shell shell;
  Context context;
  Nearby nearby;
  Speech speech;
  Viewing viewing;
};

// The ones in force; tests replace them with `set_neighbours` and restore with nullptr.
const Neighbours& neighbours();
void set_neighbours(const Neighbours* replacement);

// Phone sharing, then nearby sharing.
void stop_sharing(Handle h);
Neighbours standard_neighbours();

}  // namespace lumra::commands
