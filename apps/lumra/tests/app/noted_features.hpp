#pragma once

// The features, noting each call the program's start, windows and end make of them by
// name (with the window's label or the folder's name where one is given), and the session
// context as built.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "context/session_context.hpp"
#include "features/features.hpp"
#include "features/own_voice.hpp"
#include "features/typing.hpp"
#include "meeting/feature/meetings.hpp"
#include "phones/feature.hpp"

namespace lumra::app::test {

using Note = std::function<void(const std::string&)>;

class NotedMeetings final : public meeting::Meetings {
 public:
  explicit NotedMeetings(Note note) : note_(std::move(note)) {}
  void resume_begin(const features::Path& folder) override {
    note_("resume_begin " + folder.filename().string());
    meeting::Meetings::resume_begin(folder);
  }
  void resume_quit() override { note_("resume_quit"); }
  void keep_expiring() override { note_("saved_notes_keep_expiring"); }
  void show_sample_card(const features::Json&, const features::Json&) override {
    note_("ended_show_sample");
  }
  void auto_listen_apply() override { note_("auto_listen_apply"); }
  void auto_listen_halt() override { note_("auto_listen_halt"); }
  void rehearsal_stop() override { note_("rehearsal_stop"); }

 private:
  Note note_;
};

class NotedPhones final : public phones::Feature {
 public:
  explicit NotedPhones(Note note) : note_(std::move(note)) {}
  void recognizer_fetch(const features::Settings&, bool) override {
    note_("phone_recognizer_fetch");
  }
  void stop() override { note_("phones_stop"); }

 private:
  Note note_;
};

class NotedOwnVoice final : public features::OwnVoice {
 public:
  explicit NotedOwnVoice(Note note) : note_(std::move(note)) {}
  void at_start() override { note_("my_voice_at_start"); }
  void speech_watch(const platform::webview::WindowPtr& w) override {
    note_("my_speech_watch " + w->label());
  }
  void voice_watch(const platform::webview::WindowPtr& w) override {
    note_("own_voice_watch " + w->label());
  }
  void speech_end() override { note_("my_speech_stop"); }

 private:
  Note note_;
};

class NotedTyping final : public features::Typing {
 public:
  using Json = features::Json;
  explicit NotedTyping(Note note) : note_(std::move(note)) {}
  void act(std::string) override {}
  Json view() override { return Json(nullptr); }
  Json selection_current() override {
    return Json{{"text", ""}, {"replace", false}, {"undo", false}, {"id", 0}};
  }
  std::expected<Json, base::Error> selection_run(std::string, std::string,
                                                 std::optional<std::string>) override {
    return std::unexpected(base::Error("models-missing"));
  }
  std::expected<void, std::string> selection_replace(std::string) override {
    return std::unexpected("no-target");
  }
  std::expected<void, std::string> selection_undo() override {
    return std::unexpected("no-target");
  }
  void speak_to_type_make_room() override {}
  bool speak_to_type_key(const std::string&, bool) override { return false; }
  void selection_shortcut() override {}
  void selection_watch(const platform::webview::WindowPtr& w) override {
    note_("selection_watch " + w->label());
  }

 private:
  Note note_;
};

inline features::Features noted_features(const Note& note) {
  features::Features f;
  f.meetings = std::make_shared<NotedMeetings>(note);
  f.phones = std::make_shared<NotedPhones>(note);
  f.own_voice = std::make_shared<NotedOwnVoice>(note);
  f.typing = std::make_shared<NotedTyping>(note);
  f.session_context = std::make_shared<context::SessionContext>(nullptr);
  return f;
}

}  // namespace lumra::app::test
