#pragma once

// What a settings change reaches outside the record: the questions the writer asks while
// it holds the settings lock, and every place that keeps its own copy of a setting or
// reacts to one, one call each. The application fills it with the real subsystems; tests
// give a recording fake. Calls never block on the window thread; their failures are the
// callee's to swallow.

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "settings/queries.hpp"

namespace lumra::settings {

class Effects {
 public:
  virtual ~Effects() = default;

  // --- asked while a change is applied
  // The keys the administrator's policy keeps from the pages, in its order.
  virtual std::vector<std::string> locked_keys() = 0;
  // The setup window is open.
  virtual bool setup_open() = 0;
  // Swaps the one-on-one flag to false; answers what it was.
  virtual bool take_one_on_one() = 0;
  virtual bool engine_exists() = 0;
  virtual bool engine_running() = 0;
  // The engine host holds a meeting: a run of it still goes, or a restart carries it on to
  // its next run. The host ends that meeting's notes and subtitles when the meeting ends.
  virtual bool meeting_goes_on() = 0;
  virtual bool preview() = 0;
  // None when the new profile's models fit beside what is loaded; else the refusal text
  // (the "mode-refused" notice is then sent already).
  virtual std::optional<std::string> room_to_switch(const Settings& current,
                                                    const Settings& next) = 0;
  // The cloud key could not go to the key store and stays in the file.
  virtual void key_store_notice(const std::string& text) = 0;

  // --- the propagation
  virtual void clear_candidates() = 0;
  // Hands own speech the meeting's new state on a thread of its own; returns at once.
  virtual void follow_meeting(bool was_running) = 0;
  // The running session's controls: the calls below are dropped when there are none.
  virtual bool has_controls() = 0;
  virtual void set_pack(const PairPack& pack) = 0;
  virtual void set_condensed(bool on) = 0;
  virtual void set_profile(bool viewing) = 0;
  virtual void set_auto_packs(const Settings& s) = 0;
  virtual void set_my_names(std::vector<std::string> names) = 0;

  virtual void emit_engine(const Json& payload) = 0;
  virtual void trace(const Json& record) = 0;
  virtual void emit_system_theme() = 0;
  virtual void emit_settings(const Json& record) = 0;
  // Runs `task` on the window thread later, after what was queued there before it.
  virtual void on_main(std::function<void()> task) = 0;
  virtual void end_sample() = 0;
  virtual void set_on_server(bool cloud) = 0;
  virtual void phones_set_theme(const std::string& theme) = 0;
  virtual void set_window_themes() = 0;
  virtual void saved_notes_changed(std::span<const std::string> changed) = 0;
  virtual void set_mic_processing(bool voice) = 0;
  virtual void set_live_activity(bool on) = 0;
  virtual void phone_recognizer_fetch(const Settings& s) = 0;
  virtual void usage_follow(const Settings& s) = 0;
  virtual void push_glossary() = 0;
  virtual void dub_set_level(const Settings& s) = 0;
  virtual void warm_set_keep(std::chrono::seconds keep) = 0;
  virtual bool warm_ready() = 0;
  virtual void prepare() = 0;
  virtual void take_choice() = 0;
  virtual void apply_look(const Settings& s) = 0;
  virtual void protect(bool on) = 0;
  virtual void nearby_clear_confirmations() = 0;
  virtual void nearby_set_confirmation_input(bool open) = 0;
  virtual void nearby_stop() = 0;
  virtual void saved_notes_end() = 0;
  virtual void subtitles_end() = 0;
  virtual void lay_out(const Settings& s) = 0;
  virtual void band_sync_shortcut(bool viewing) = 0;
  virtual void shortcuts_sync() = 0;
  virtual void switch_mode() = 0;
  virtual void refresh() = 0;
  virtual void nearby_set_look(const CaptionLook& look) = 0;
  virtual void start_preview() = 0;
  virtual void auto_listen_apply() = 0;
  virtual void restart_engine(const Settings& s) = 0;
};

}  // namespace lumra::settings
