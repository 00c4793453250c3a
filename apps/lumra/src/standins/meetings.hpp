#pragma once

// Stands in for meetings until they are built: nothing is saved, marked or carded, no
// meeting is interrupted, quick phrases have no voice and rehearsals are unavailable.
// Goes when the meetings feature lands; its class is bound in `app::make_features`.

#include <functional>
#include <utility>

#include "features/meetings.hpp"

namespace lumra::standins {

class Meetings : public features::Meetings {
 public:
  using Json = features::Json;
  using Emit = std::function<void(const std::string& event, const Json& payload)>;
  explicit Meetings(Emit emit = {}) : emit_(std::move(emit)) {}

  Json saving_status() override {
    return Json{{"on", false}, {"transcript", false}, {"bilingual", false}, {"error", nullptr}};
  }
  features::Outcome<> saving_set(const features::Path&, bool, bool,
                                 std::optional<std::string>) override {
    return {};
  }
  std::optional<std::string> bilingual_language(const features::Settings&) override {
    return std::nullopt;
  }
  void saving_end() override {}
  Json marks() override { return Json::array(); }
  features::Outcome<Json> mark_moment(std::optional<std::uint64_t>) override {
    return std::unexpected("nothing");
  }
  Json label_moment(std::uint64_t, std::string) override { return Json::array(); }
  Json unmark_moment(std::uint64_t) override { return Json::array(); }
  Json ended_card() override { return Json(nullptr); }
  void ended_ask(std::uint64_t, std::string) override {}
  void ended_clear() override {}
  std::optional<std::string> interrupted() override { return std::nullopt; }
  void interrupted_dismiss() override {}
  // Nothing is saved, so the participants are told nothing.
  features::Outcome<std::string> tell_participants(std::optional<bool>) override {
    if (emit_) emit_("participant-notice", false);
    return std::string();
  }
  features::Outcome<> say_phrase(const features::Settings&, std::string) override {
    return std::unexpected("no-voice");
  }
  std::expected<Json, Json> rehearsal_start(std::uint64_t id, std::string, std::string) override {
    return unavailable(id);
  }
  std::expected<Json, Json> rehearsal_answer(std::uint64_t id, std::string) override {
    return unavailable(id);
  }
  void rehearsal_stop() override {}
  bool auto_listen_watching() override { return false; }
  void auto_listen_apply() override {}
  int auto_listen_status() override { return 0; }
  void auto_listen_stopped() override {}
  void settings_changed(std::span<const std::string>) override {}

  void resume_begin(const features::Path&) override {}
  void resume_quit() override {}
  void keep_expiring() override {}
  void show_sample_card() override {}

  std::function<void()> meeting_start() override {
    return [] {};
  }
  void auto_listen_halt() override {}
  void auto_listen_started() override {}
  void notes_begin(std::uint64_t, const features::PairPack&) override {}
  void notes_feed(const Json&) override {}
  void notes_end() override {}
  bool notes_saving_on() override { return false; }
  std::optional<Json> notes_translation_for(const Json&) override { return std::nullopt; }
  Json kept_marks() override { return Json::array(); }
  features::Lines notes_lines() override { return {}; }
  void close_ask(std::uint64_t) override {}
  std::uint64_t resume_listening(std::string_view) override { return 0; }
  void resume_ended(std::uint64_t) override {}

 private:
  static std::unexpected<Json> unavailable(std::uint64_t id) {
    return std::unexpected(Json{{"code", "unavailable"}, {"id", id}, {"generation", 0}});
  }
  Emit emit_;
};

}  // namespace lumra::standins
