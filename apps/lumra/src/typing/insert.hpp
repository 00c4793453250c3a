#pragma once

// Puts a text into the application in front as if the user had typed or pasted it, and
// takes it back with that application's undo. The desktop (focus, activation, synthetic
// keys) and the clipboard stand behind two small interfaces: X11 and GTK in the program
// (x11.hpp, clipboard.hpp), fakes in tests. Everything blocks the caller.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/clock.hpp"
#include "typing/error.hpp"

namespace lumra::typing {

// The application that was in front when it was noted: its top window and process.
struct Target {
  bool has = false;
  std::uint32_t pid = 0;
  std::uint64_t window = 0;
  bool operator==(const Target&) const = default;
};

enum class Method { Auto, Paste, Type };
// "paste", "type"; anything else is Auto.
Method method_named(std::string_view name);

enum class InsertError {
  Permission,   // synthetic key events are not allowed
  Clipboard,    // the text could not be put on the clipboard
  Blocked,      // a key event could not be made
  Unsupported,  // no display to type into
  NoTarget,     // the noted application could not be brought back to the front
  Unconfirmed,  // the window did not confirm it read the keys: the end may be missing
  // Typed into a window that cannot say when it has read its keys, some of which may have
  // come out as other characters: see Inserter::unsure_part.
  Unsure,
  // The user held a key down for longer than typing waits: keys typed meanwhile would have
  // gone out with it, as the application's shortcuts. See Inserter::untyped_part.
  Held,
};
// "permission", "clipboard", "blocked", "unsupported", "no-target", "unconfirmed", "unsure",
// "held"
std::string_view name_of(InsertError e);

// What Desktop::type_piece did: how many characters of the piece it typed, from the start,
// and why it stopped short when it did.
struct Typed {
  enum class Stop { None, Held, Failed };
  std::size_t characters = 0;
  Stop stop = Stop::None;
};

// The desktop's side: who has the focus, bringing a window forward, synthetic keys.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // False when no display takes synthetic keys.
  virtual bool available() = 0;
  virtual Target focused() = 0;
  // The top window the server sends keys to now (0: none). It moves at once on a click,
  // while the window manager may tell of the move only later.
  virtual std::uint64_t input_focus() = 0;
  // Asks the window manager to bring the target forward; false when it is gone.
  virtual bool activate(const Target& target) = 0;
  // Shift, Control, Alt, Super or any other key is held (the shortcut that asked for
  // the text among them).
  virtual bool modifiers_down() = 0;
  // The whole text, before its pieces are readied and typed: keys can be readied for many
  // of its characters at once.
  virtual void begin(std::u32string_view text) { (void)text; }
  // Readies the keys of a piece before the focus is checked, so that typing it follows
  // the check at once (characters the keymap lacks are given keys here).
  virtual void prepare(std::u32string_view piece) { (void)piece; }
  // Types the characters of one piece. It stops with Held before a key that would go out
  // while the user holds one (see modifiers_down), and with Failed when a key event could
  // not be made, or a character got no key (see keys_read).
  [[nodiscard]] virtual Typed type_piece(std::u32string_view piece) = 0;
  // Waits until the window has read every key typed so far that a later change of the
  // keymap could make it read otherwise. False when that is not confirmed: the end of
  // the text may be missing, or a character got no key because the window fell behind.
  // A window that cannot confirm is not waited for here (see unsure_part).
  [[nodiscard]] virtual bool keys_read() { return true; }
  // After the text: the text typed from the first character that may have come out as
  // another on, since a keycode went to another character while a window that cannot say
  // when it has read its keys may still have had keys of it to read; empty when none can
  // have. It begins in an earlier text when one of its characters is the first.
  virtual std::u32string unsure_part() { return {}; }
  // The text is over, whatever its answer: what was readied for it may go.
  virtual void end() {}
  // Control with a letter key ('v', 'z', 'c'); false when the event could not be made.
  [[nodiscard]] virtual bool press_with_control(char letter) = 0;
  // Whether the clipboard's owner belongs to the target's application.
  virtual bool clipboard_owned_by(const Target& target) = 0;
  // The same for the PRIMARY selection.
  virtual bool primary_owned_by(const Target& target) = 0;
};

// What `put_marked` saved of the clipboard and the token of its own write.
struct Kept {
  struct Entry {
    std::string target;  // "UTF8_STRING", "text/html", ...
    std::string type;    // the data's type as the owner answered it
    int format = 8;
    std::string data;
  };
  std::vector<Entry> entries;  // empty: the clipboard was empty
  std::uint64_t token = 0;
};

// The clipboard's side. Every text this module writes, and every restored content, is
// marked transient and concealed so that clipboard managers leave it out of their history.
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  // Saves the clipboard, then owns it with `text` and the markers. On failure the saved
  // content is already back.
  [[nodiscard]] virtual std::expected<Kept, Error> put_marked(const std::string& text) = 0;
  // Puts the saved content back (the clipboard is left empty when it was empty).
  virtual void restore(const Kept& kept) = 0;
  // Whether the clipboard still holds the write of `kept`: nobody took it since.
  virtual bool still_ours(const Kept& kept) = 0;
  virtual std::optional<std::string> read_text() = 0;
  // The PRIMARY selection: the text selected in the front application.
  virtual std::optional<std::string> read_primary() = 0;
};

// Line breaks, tabs and runs of white space become single spaces; the ends are trimmed.
std::string flatten(std::string_view text);
// Pieces of at most 20 UTF-16 code units; a character never straddles two.
std::vector<std::u32string> pieces(std::u32string_view text);

struct Timing {
  // How long the user's held keys are waited for, before the text and before each piece.
  std::chrono::milliseconds modifier_wait{3000};
  std::chrono::milliseconds modifier_poll{30};
  std::chrono::milliseconds after_activate{150};
  // How long a window manager may take to hand over the focus after the pause.
  std::chrono::milliseconds focus_grace{450};
  std::chrono::milliseconds after_paste{450};
  std::chrono::milliseconds between_pieces{5};
};

class Inserter {
 public:
  Inserter(Desktop& desktop, Pasteboard& pasteboard, const base::Clock& clock, Timing timing = {})
      : desktop_(desktop), pasteboard_(pasteboard), clock_(clock), timing_(timing) {}

  Target focused() { return desktop_.focused(); }
  // Answers whether the text was typed (true) or pasted (false).
  [[nodiscard]] std::expected<bool, InsertError> insert(const Target& target, std::string_view text,
                                                        Method method);
  // Control+Z in the target.
  [[nodiscard]] std::expected<void, InsertError> undo(const Target& target);

  // Stops with NoTarget, before the next piece, when the focus has moved or the keys would
  // go to another window than the one in front; waits before a piece while the user holds
  // a key, and stops with Held when the wait gives up.
  [[nodiscard]] std::expected<void, InsertError> type_text(std::string_view flat);
  [[nodiscard]] std::expected<void, InsertError> paste(const std::string& flat);
  // Brings the target forward and checks that it has the focus; false sends nothing.
  [[nodiscard]] bool bring_forward(const Target& target);
  // After an answer Unsure: the typed text from the first character that may be wrong on.
  const std::string& unsure_part() const { return unsure_part_; }
  // After an answer Held: the text from the first character not typed on.
  const std::string& untyped_part() const { return untyped_part_; }

 private:
  // False when keys are still held at `until`.
  bool wait_for_modifiers(base::Instant until);

  Desktop& desktop_;
  Pasteboard& pasteboard_;
  const base::Clock& clock_;
  Timing timing_;
  std::string unsure_part_;
  std::string untyped_part_;
};

}  // namespace lumra::typing
