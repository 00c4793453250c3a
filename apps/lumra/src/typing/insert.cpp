#include "typing/insert.hpp"

#include <algorithm>

#include "lumra/base/error.hpp"
#include "lumra/base/text.hpp"

namespace lumra::typing {

namespace text = base::text;

Method method_named(std::string_view name) {
  if (name == "paste") return Method::Paste;
  if (name == "type") return Method::Type;
  return Method::Auto;
}

std::string_view name_of(InsertError e) {
  switch (e) {
    case InsertError::Permission:
      return "permission";
    case InsertError::Clipboard:
      return "clipboard";
    case InsertError::Blocked:
      return "blocked";
    case InsertError::Unsupported:
      return "unsupported";
    case InsertError::NoTarget:
      return "no-target";
    case InsertError::Unconfirmed:
      return "unconfirmed";
    case InsertError::Unsure:
      return "unsure";
    case InsertError::Held:
      return "held";
  }
  return "unsupported";
}

std::string flatten(std::string_view s) {
  std::string out;
  for (auto word : text::split_whitespace(s)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::vector<std::u32string> pieces(std::u32string_view s) {
  constexpr std::size_t kUnits = 20;
  std::vector<std::u32string> out;
  std::u32string piece;
  std::size_t units = 0;
  for (char32_t c : s) {
    std::size_t n = c > 0xFFFF ? 2 : 1;
    if (units + n > kUnits) {
      out.push_back(std::move(piece));
      piece.clear();
      units = 0;
    }
    piece += c;
    units += n;
  }
  if (!piece.empty()) out.push_back(std::move(piece));
  return out;
}

bool Inserter::wait_for_modifiers(base::Instant until) {
  while (desktop_.modifiers_down()) {
    if (clock_.now() >= until) return false;
    clock_.sleep_for(timing_.modifier_poll);
  }
  return true;
}

bool Inserter::bring_forward(const Target& target) {
  if (!target.has) return true;
  if (desktop_.focused().pid == target.pid) return true;
  if (!desktop_.activate(target)) return false;
  clock_.sleep_for(timing_.after_activate);
  // The keys must not reach whatever window happens to be in front instead.
  auto until = clock_.now() + timing_.focus_grace;
  while (true) {
    auto now = desktop_.focused();
    if (now.has && now.pid == target.pid) return true;
    if (clock_.now() >= until) return false;
    clock_.sleep_for(timing_.modifier_poll);
  }
}

std::expected<void, InsertError> Inserter::type_text(std::string_view flat) {
  const std::u32string whole = text::to_u32(flat);
  auto all = pieces(whole);
  unsure_part_.clear();
  untyped_part_.clear();
  // Synthetic keys go to whatever has the focus: once the window closes or the user
  // turns to another, the rest must not land there.
  const Target front = desktop_.focused();
  // A window manager busy with our keymap changes tells of a click late, but the keys go
  // where the server's own focus is at once: both must still be on the window in front.
  const std::uint64_t keys_to = front.has ? front.window : desktop_.input_focus();
  desktop_.begin(whole);
  struct Ends {
    Desktop& desktop;
    ~Ends() { desktop.end(); }
  } ends{desktop_};
  std::size_t typed = 0;  // characters
  // A key typed while the user holds Control or Shift (their shortcut of this program, or
  // any other) acts as a shortcut of the application, or goes to the program's grab.
  auto held = [&] {
    untyped_part_ = text::to_utf8(std::u32string_view(whole).substr(typed));
    return std::unexpected(InsertError::Held);
  };
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i) clock_.sleep_for(timing_.between_pieces);
    desktop_.prepare(all[i]);
    std::u32string_view rest = all[i];
    const auto until = clock_.now() + timing_.modifier_wait;
    while (!rest.empty()) {
      if (!wait_for_modifiers(until)) return held();
      if (desktop_.focused() != front || desktop_.input_focus() != keys_to)
        return std::unexpected(InsertError::NoTarget);
      const Typed sent = desktop_.type_piece(rest);
      typed += sent.characters;
      rest.remove_prefix(std::min(sent.characters, rest.size()));
      if (sent.stop == Typed::Stop::Failed)
        return std::unexpected(desktop_.keys_read() ? InsertError::Blocked
                                                    : InsertError::Unconfirmed);
      // A key pressed between the look and the keys: the rest of the piece waits for it.
      if (sent.stop == Typed::Stop::Held) {
        if (clock_.now() >= until) return held();
        clock_.sleep_for(timing_.modifier_poll);
      }
    }
  }
  // Typed is said only of keys the window has read.
  if (!desktop_.keys_read()) return std::unexpected(InsertError::Unconfirmed);
  if (auto part = desktop_.unsure_part(); !part.empty()) {
    unsure_part_ = text::to_utf8(part);
    return std::unexpected(InsertError::Unsure);
  }
  return {};
}

std::expected<void, InsertError> Inserter::paste(const std::string& flat) {
  auto kept = pasteboard_.put_marked(flat);
  if (!kept) return std::unexpected(InsertError::Clipboard);
  bool pressed = desktop_.press_with_control('v');
  clock_.sleep_for(timing_.after_paste);
  if (pasteboard_.still_ours(*kept)) pasteboard_.restore(*kept);
  if (!pressed) return std::unexpected(InsertError::Blocked);
  return {};
}

std::expected<bool, InsertError> Inserter::insert(const Target& target, std::string_view raw,
                                                  Method method) {
  unsure_part_.clear();
  untyped_part_.clear();
  std::string flat = flatten(raw);
  if (flat.empty()) return true;
  if (!desktop_.available()) return std::unexpected(InsertError::Unsupported);
  // Typed keys never go out with a held key; a paste goes on after the wait.
  if (!wait_for_modifiers(clock_.now() + timing_.modifier_wait) && method == Method::Type) {
    untyped_part_ = flat;
    return std::unexpected(InsertError::Held);
  }
  if (!bring_forward(target)) return std::unexpected(InsertError::NoTarget);
  if (method == Method::Type) {
    LUMRA_TRY(typed, type_text(flat));
    return true;
  }
  auto pasted = paste(flat);
  if (pasted) return false;
  if (method == Method::Auto && pasted.error() == InsertError::Clipboard) {
    LUMRA_TRY(typed, type_text(flat));
    return true;
  }
  return std::unexpected(pasted.error());
}

std::expected<void, InsertError> Inserter::undo(const Target& target) {
  if (!desktop_.available()) return std::unexpected(InsertError::Unsupported);
  (void)wait_for_modifiers(clock_.now() + timing_.modifier_wait);
  if (!bring_forward(target)) return std::unexpected(InsertError::NoTarget);
  if (!desktop_.press_with_control('z')) return std::unexpected(InsertError::Blocked);
  return {};
}

}  // namespace lumra::typing
