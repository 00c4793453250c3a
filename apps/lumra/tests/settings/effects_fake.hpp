#pragma once

// Effects that answer what the test sets and note every call, in order, by name.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "settings/effects.hpp"

namespace lumra::settings::test {

class RecordingEffects final : public Effects {
 public:
  // --- answers
  std::vector<std::string> locked;
  bool setup_is_open = false;
  bool one_on_one = false;
  bool exists = false;
  bool running = false;
  bool goes_on = false;
  bool preview_on = false;
  std::optional<std::string> refusal;
  bool controls = false;
  bool warm = false;

  std::vector<std::string> calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  // The calls of the propagation only (what is asked while applying left out).
  std::vector<std::string> effects() const {
    std::vector<std::string> out;
    for (const auto& c : calls()) {
      if (c.rfind("ask:", 0) != 0) out.push_back(c);
    }
    return out;
  }
  void clear() {
    std::lock_guard lk(mu_);
    calls_.clear();
  }
  Json last_settings;
  std::vector<Json> engine;

  std::vector<std::string> locked_keys() override { return ask("locked_keys"), locked; }
  bool setup_open() override { return ask("setup_open"), setup_is_open; }
  bool take_one_on_one() override {
    ask("take_one_on_one");
    bool was = one_on_one;
    one_on_one = false;
    return was;
  }
  bool engine_exists() override { return ask("engine_exists"), exists; }
  bool engine_running() override { return ask("engine_running"), running; }
  bool meeting_goes_on() override { return ask("meeting_goes_on"), goes_on; }
  bool preview() override { return ask("preview"), preview_on; }
  std::optional<std::string> room_to_switch(const Settings&, const Settings&) override {
    note("room_to_switch");
    return refusal;
  }
  void key_store_notice(const std::string&) override { note("key_store_notice"); }
  void clear_candidates() override { note("clear_candidates"); }
  void follow_meeting(bool was) override {
    note(was ? "follow_meeting running" : "follow_meeting");
    if (auto then = std::exchange(on_follow_meeting, nullptr)) then();
  }
  // Runs once, in the middle of a propagation: another change can land there.
  std::function<void()> on_follow_meeting;
  bool has_controls() override { return ask("has_controls"), controls; }
  void set_pack(const PairPack& p) override { note("set_pack " + p.name); }
  void set_condensed(bool on) override { note(on ? "set_condensed on" : "set_condensed off"); }
  void set_profile(bool viewing) override { note(viewing ? "set_profile viewing" : "set_profile"); }
  void set_auto_packs(const Settings&) override { note("set_auto_packs"); }
  void set_my_names(std::vector<std::string>) override { note("set_my_names"); }
  void emit_engine(const Json& payload) override {
    {
      std::lock_guard lk(mu_);
      engine.push_back(payload);
    }
    note("emit_engine " + payload.value("notice", std::string()));
  }
  void trace(const Json& r) override { note("trace " + r.value("notice", std::string())); }
  void emit_system_theme() override { note("emit_system_theme"); }
  void emit_settings(const Json& record) override {
    {
      std::lock_guard lk(mu_);
      last_settings = record;
    }
    note("emit_settings");
  }
  // Runs at once unless `hold_main`: then kept in `main_tasks` until the test runs them.
  void on_main(std::function<void()> task) override {
    if (!hold_main) return task();
    std::lock_guard lk(mu_);
    main_tasks.push_back(std::move(task));
  }
  bool hold_main = false;
  std::vector<std::function<void()>> main_tasks;
  void end_sample() override { note("end_sample"); }
  void set_on_server(bool cloud) override { note(cloud ? "set_on_server cloud" : "set_on_server"); }
  void phones_set_theme(const std::string& t) override { note("phones_set_theme " + t); }
  void set_window_themes() override { note("set_window_themes"); }
  void saved_notes_changed(std::span<const std::string>) override { note("saved_notes_changed"); }
  void set_mic_processing(bool v) override {
    note(v ? "set_mic_processing voice" : "set_mic_processing");
  }
  void set_live_activity(bool) override { note("set_live_activity"); }
  void phone_recognizer_fetch(const Settings&) override { note("phone_recognizer_fetch"); }
  void usage_follow(const Settings&) override { note("usage_follow"); }
  void push_glossary() override { note("push_glossary"); }
  void dub_set_level(const Settings&) override { note("dub_set_level"); }
  void warm_set_keep(std::chrono::seconds k) override {
    note("warm_set_keep " + std::to_string(k.count()));
  }
  bool warm_ready() override { return ask("warm_ready"), warm; }
  void prepare() override { note("prepare"); }
  void take_choice() override { note("take_choice"); }
  void apply_look(const Settings&) override { note("apply_look"); }
  void protect(bool on) override { note(on ? "protect on" : "protect off"); }
  void nearby_clear_confirmations() override { note("nearby_clear_confirmations"); }
  void nearby_set_confirmation_input(bool) override { note("nearby_set_confirmation_input"); }
  void nearby_stop() override { note("nearby_stop"); }
  void saved_notes_end() override { note("saved_notes_end"); }
  void subtitles_end() override { note("subtitles_end"); }
  void lay_out(const Settings&) override { note("lay_out"); }
  void band_sync_shortcut(bool) override { note("band_sync_shortcut"); }
  void shortcuts_sync() override { note("shortcuts_sync"); }
  void switch_mode() override { note("switch_mode"); }
  void refresh() override { note("refresh"); }
  void nearby_set_look(const CaptionLook&) override { note("nearby_set_look"); }
  void start_preview() override { note("start_preview"); }
  void auto_listen_apply() override { note("auto_listen_apply"); }
  void restart_engine(const Settings&) override { note("restart_engine"); }

 private:
  void note(std::string what) {
    std::lock_guard lk(mu_);
    calls_.push_back(std::move(what));
  }
  void ask(const char* what) { note(std::string("ask:") + what); }

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace lumra::settings::test
