#pragma once

// Typing assist as the program binds it: the selection tool over the X11 desktop and
// GTK's clipboard, made on first use (a program without a display never opens one), and
// its translation and polish on the device, and speak-to-type.

#include <expected>
#include <memory>
#include <mutex>

#include "features/typing.hpp"
#include "typing/run.hpp"
#include "typing/selection.hpp"
#include "typing/speak.hpp"

namespace lumra::typing {

class Feature final : public features::Typing {
 public:
  using Json = features::Json;
  // What the selection tool's runs need, and what the tool and speak-to-type need besides.
  class Surroundings : public Runs::Surroundings {
   public:
    // The window of a label, made from the window table when there is none.
    virtual std::expected<webview::WindowPtr, Error> window(const std::string& label) = 0;
    virtual bool preview() = 0;
    // Speak-to-type: its settings, the engine of the my-speech session, the tone kept.
    virtual SpeakSettings speak_settings() = 0;
    virtual Dictation* dictation() = 0;
    virtual void save_tone(Tone tone) = 0;
  };
  // `ui`: none in a program without windows.
  Feature(webview::App* ui, std::shared_ptr<Surroundings> around);

  void act(std::string action) override;
  Json view() override;
  Json selection_current() override;
  std::expected<Json, base::Error> selection_run(std::string task, std::string text,
                                                 std::optional<std::string> tone) override;
  std::expected<void, std::string> selection_replace(std::string text) override;
  std::expected<void, std::string> selection_undo() override;
  bool speak_to_type_key(const std::string& keys, bool pressed) override;
  void selection_shortcut() override;
  void selection_watch(const webview::WindowPtr& window) override;
  void speak_to_type_make_room() override { speak_.make_room(); }

 private:
  Grab* grab();
  Inserter* inserter();
  void show_card(const Json& view, bool protect);

  // What the selection tool and speak-to-type get of this feature's windows and desktop.
  class Tool;
  class Speaking;

  webview::App* ui_;
  std::shared_ptr<Surroundings> around_;
  std::once_flag made_;
  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<Pasteboard> board_;
  std::unique_ptr<Inserter> inserter_;
  std::unique_ptr<Grab> grab_;
  Selection selection_;
  Runs runs_;
  SpeakToType speak_;
};

}  // namespace lumra::typing
