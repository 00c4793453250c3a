#include "typing/insert.hpp"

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

void Inserter::wait_for_modifiers() {
  auto until = clock_.now() + timing_.modifier_wait;
  while (desktop_.modifiers_down() && clock_.now() < until) clock_.sleep_for(timing_.modifier_poll);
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
  // Synthetic keys go to whatever has the focus: once the window closes or the user
  // turns to another, the rest must not land there.
  const Target front = desktop_.focused();
  // A window manager busy with our keymap changes tells of a click late, but the keys go
  // where the server's own focus is at once: both must still be on the window in front.
  const std::uint64_t keys_to = front.has ? front.window : desktop_.input_focus();
  desktop_.begin(whole);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i) clock_.sleep_for(timing_.between_pieces);
    desktop_.prepare(all[i]);
    if (desktop_.focused() != front || desktop_.input_focus() != keys_to)
      return std::unexpected(InsertError::NoTarget);
    if (!desktop_.type_piece(all[i]))
      return std::unexpected(desktop_.keys_read() ? InsertError::Blocked
                                                  : InsertError::Unconfirmed);
  }
  // Typed is said only of keys the window has read.
  if (!desktop_.keys_read()) return std::unexpected(InsertError::Unconfirmed);
  if (auto from = desktop_.unsure_from(); from && *from < whole.size()) {
    unsure_part_ = text::to_utf8(std::u32string_view(whole).substr(*from));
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
  std::string flat = flatten(raw);
  if (flat.empty()) return true;
  if (!desktop_.available()) return std::unexpected(InsertError::Unsupported);
  wait_for_modifiers();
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
  wait_for_modifiers();
  if (!bring_forward(target)) return std::unexpected(InsertError::NoTarget);
  if (!desktop_.press_with_control('z')) return std::unexpected(InsertError::Blocked);
  return {};
}

}  // namespace lumra::typing
