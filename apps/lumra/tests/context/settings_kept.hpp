#pragma once

// The settings as the application state keeps them, in a temporary folder, with a writer
// whose changes reach nothing else: what the glossary changes of these tests go through.

#include <atomic>
#include <memory>

#include "lumra/testing/temp_dir.hpp"
#include "settings/apply.hpp"
#include "settings/credentials.hpp"

namespace lumra::context::test {

class QuietEffects final : public settings::Effects {
 public:
  std::atomic<int> glossary_pushes{0};

  std::vector<std::string> locked_keys() override { return {}; }
  bool setup_open() override { return false; }
  bool take_one_on_one() override { return false; }
  bool engine_exists() override { return false; }
  bool engine_running() override { return false; }
  bool preview() override { return false; }
  std::optional<std::string> room_to_switch(const settings::Settings&,
                                            const settings::Settings&) override {
    return std::nullopt;
  }
  void key_store_notice(const std::string&) override {}
  void clear_candidates() override {}
  void follow_meeting(bool) override {}
  bool has_controls() override { return false; }
  void set_pack(const settings::PairPack&) override {}
  void set_condensed(bool) override {}
  void set_profile(bool) override {}
  void set_auto_packs(const settings::Settings&) override {}
  void set_my_names(std::vector<std::string>) override {}
  void emit_engine(const settings::Json&) override {}
  void trace(const settings::Json&) override {}
  void emit_system_theme() override {}
  void emit_settings(const settings::Json&) override {}
  void end_sample() override {}
  void set_on_server(bool) override {}
  void phones_set_theme(const std::string&) override {}
  void set_window_themes() override {}
  void saved_notes_changed(std::span<const std::string>) override {}
  void set_mic_processing(bool) override {}
  void set_live_activity(bool) override {}
  void phone_recognizer_fetch(const settings::Settings&) override {}
  void usage_follow(const settings::Settings&) override {}
  void push_glossary() override { ++glossary_pushes; }
  void dub_set_level(const settings::Settings&) override {}
  void warm_set_keep(std::chrono::seconds) override {}
  bool warm_ready() override { return false; }
  void prepare() override {}
  void take_choice() override {}
  void apply_look(const settings::Settings&) override {}
  void protect(bool) override {}
  void nearby_clear_confirmations() override {}
  void nearby_set_confirmation_input(bool) override {}
  void nearby_stop() override {}
  void saved_notes_end() override {}
  void subtitles_end() override {}
  void lay_out(const settings::Settings&) override {}
  void band_sync_shortcut(bool) override {}
  void shortcuts_sync() override {}
  void switch_mode() override {}
  void refresh() override {}
  void nearby_set_look(const settings::CaptionLook&) override {}
  void start_preview() override {}
  void auto_listen_apply() override {}
  void restart_engine(const settings::Settings&) override {}
};

struct SettingsKept {
  explicit SettingsKept(settings::Settings s = {}) : current(std::move(s)) {}
  testing::TempDir dir{"lumra-context-settings"};
  std::unique_ptr<settings::CredentialStore> keys = settings::file_store(dir / "credentials");
  base::Poisonable<settings::Settings> current;
  base::Poisonable<std::optional<std::string>> unreadable;
  settings::SettingsFile file{dir / "config.json", *keys};
  QuietEffects effects;
  settings::Writer writer{settings::Store{&current, &unreadable, &file}, effects};

  std::string glossary() { return writer.current().glossary; }
};

}  // namespace lumra::context::test
