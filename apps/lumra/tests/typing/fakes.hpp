#pragma once

// A desktop and a clipboard in memory, a clock that moves by the sleeps it is asked for, and
// my speech's surroundings with no meeting, no preview and nothing refused.

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lumra/base/text.hpp"
#include "myspeech/quiet.hpp"
#include "typing/insert.hpp"

namespace lumra::typing {

class SteppingClock final : public base::Clock {
 public:
  base::Instant now() const override { return now_; }
  base::WallTime wall_now() const override { return {}; }
  void sleep_for(base::Duration d) const override {
    now_ += d;
    slept.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
  }
  bool sleep_for(base::Duration d, std::stop_token) const override {
    sleep_for(d);
    return true;
  }
  bool wait_until(std::unique_lock<std::mutex>&, std::condition_variable&, base::Instant deadline,
                  const std::function<bool()>& ready) const override {
    if (now_ < deadline) now_ = deadline;
    return ready();
  }
  void advance(base::Duration d) { now_ += d; }
  mutable std::vector<std::chrono::milliseconds> slept;

 private:
  mutable base::Instant now_{};
};

struct FakeDesktop final : Desktop {
  // What each application (by pid) received, and which one is in front.
  std::map<std::uint32_t, std::string> typed;
  std::vector<std::string> presses;  // "ctrl+v" ... with the pid that got them: "ctrl+v@7"
  std::vector<std::size_t> piece_units;
  Target front;
  // Where the keys go while the window manager has not yet told of a move (else to front).
  std::optional<Target> keys_to;
  std::vector<std::uint32_t> alive;  // activation only brings these forward
  int activations = 0;
  bool working = true;
  bool keys_fail = false;
  bool keys_unread = false;              // the window does not confirm it read the keys
  std::optional<std::size_t> unsure_at;  // where the window may have read keys otherwise
  std::string begun;                     // the last text as it was announced
  int ended = 0;                         // texts over
  // The next piece stops with Held after this many characters: a key went down between
  // the look at the keyboard and the keys.
  std::optional<std::size_t> held_after;
  int modifier_polls_down = 0;
  std::optional<std::string>* clipboard = nullptr;  // what ctrl+v pastes
  std::uint32_t clipboard_owner = 0;
  std::uint32_t primary_owner = 0;
  std::function<void()> before_piece;  // runs as each piece is readied: the user's doing

  bool available() override { return working; }
  Target focused() override { return front; }
  std::uint64_t input_focus() override { return keys_to.value_or(front).window; }
  bool activate(const Target& t) override {
    ++activations;
    for (auto pid : alive)
      if (pid == t.pid) {
        front = t;
        return true;
      }
    return false;
  }
  bool modifiers_down() override { return modifier_polls_down-- > 0; }
  Typed type_piece(std::u32string_view piece) override {
    if (keys_fail) return {.stop = Typed::Stop::Failed};
    Typed done{.characters = piece.size()};
    if (auto n = std::exchange(held_after, std::nullopt); n && *n < piece.size()) {
      piece = piece.substr(0, *n);
      done = {.characters = *n, .stop = Typed::Stop::Held};
    }
    std::size_t units = 0;
    for (char32_t c : piece) units += c > 0xFFFF ? 2 : 1;
    piece_units.push_back(units);
    typed[keys_to.value_or(front).pid] += base::text::to_utf8(piece);
    return done;
  }
  bool press_with_control(char letter) override {
    if (keys_fail) return false;
    presses.push_back(std::string("ctrl+") + letter + "@" + std::to_string(front.pid));
    if (letter == 'v' && clipboard && *clipboard) typed[front.pid] += **clipboard;
    return true;
  }
  bool clipboard_owned_by(const Target& t) override { return clipboard_owner == t.pid; }
  bool primary_owned_by(const Target& t) override { return primary_owner == t.pid; }
  void prepare(std::u32string_view) override {
    if (before_piece) before_piece();
  }
  bool keys_read() override { return !keys_unread; }
  void begin(std::u32string_view text) override { begun = base::text::to_utf8(text); }
  void end() override { ++ended; }
  std::u32string unsure_part() override {
    const std::u32string text = base::text::to_u32(begun);
    return unsure_at && *unsure_at < text.size() ? text.substr(*unsure_at) : std::u32string();
  }
};

// Hands everything to another desktop; tests override what they change.
struct ForwardingDesktop : Desktop {
  Desktop& inner;
  explicit ForwardingDesktop(Desktop& d) : inner(d) {}
  bool available() override { return inner.available(); }
  Target focused() override { return inner.focused(); }
  std::uint64_t input_focus() override { return inner.input_focus(); }
  bool activate(const Target& t) override { return inner.activate(t); }
  bool modifiers_down() override { return inner.modifiers_down(); }
  Typed type_piece(std::u32string_view p) override { return inner.type_piece(p); }
  bool press_with_control(char c) override { return inner.press_with_control(c); }
  bool clipboard_owned_by(const Target& t) override { return inner.clipboard_owned_by(t); }
  bool primary_owned_by(const Target& t) override { return inner.primary_owned_by(t); }
  void begin(std::u32string_view t) override { inner.begin(t); }
  void prepare(std::u32string_view p) override { inner.prepare(p); }
  bool keys_read() override { return inner.keys_read(); }
  std::u32string unsure_part() override { return inner.unsure_part(); }
  void end() override { inner.end(); }
};

struct FakePasteboard final : Pasteboard {
  std::optional<std::string> text;
  std::optional<std::string> primary;
  std::vector<std::string> targets;  // of the last write
  std::uint64_t count = 0;           // raised by every write, ours or another program's
  bool refuse = false;
  int restores = 0;

  void someone_copies(std::string t) {
    text = std::move(t);
    targets = {"UTF8_STRING"};
    ++count;
  }
  std::expected<Kept, Error> put_marked(const std::string& t) override {
    Kept kept;
    if (text) kept.entries.push_back({"UTF8_STRING", "UTF8_STRING", 8, *text});
    if (refuse) return std::unexpected(Error("refused"));
    text = t;
    targets = {"UTF8_STRING", "org.nspasteboard.TransientType", "org.nspasteboard.ConcealedType"};
    kept.token = ++count;
    return kept;
  }
  void restore(const Kept& kept) override {
    ++restores;
    ++count;
    if (kept.entries.empty()) {
      text.reset();
      targets.clear();
      return;
    }
    text = kept.entries.front().data;
  }
  bool still_ours(const Kept& kept) override { return count == kept.token; }
  std::optional<std::string> read_text() override { return text; }
  std::optional<std::string> read_primary() override { return primary; }
};

using QuietSpeech = myspeech::Quiet<>;

}  // namespace lumra::typing
