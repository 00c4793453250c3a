#include "typing/grab.hpp"

#include "lumra/base/error.hpp"

namespace lumra::typing {

namespace {

std::string code_of(InsertError e) {
  switch (e) {
    case InsertError::Clipboard:
      return "clipboard";
    case InsertError::NoTarget:
    case InsertError::Unsupported:
      return "no-target";
    default:
      return "accessibility";
  }
}

}  // namespace

bool Grab::wait_for_copy() {
  auto arrived = [&] {
    auto text = pasteboard_.read_text();
    return text && *text != kMarker;
  };
  auto until = clock_.now() + timing_.copy_wait;
  while (clock_.now() < until) {
    if (arrived()) return true;
    clock_.sleep_for(timing_.copy_poll);
  }
  return arrived();
}

Grabbed Grab::selected() {
  Grabbed out;
  Target front = desktop_.focused();
  if (front.has && front.pid != own_pid_) out.origin = front;
  // PRIMARY outlives the focus: an older selection in another application is not the
  // text in front.
  if (desktop_.primary_owned_by(front)) {
    if (auto primary = pasteboard_.read_primary();
        primary && !primary->empty() && *primary != kMarker) {
      out.text = *primary;
      return out;
    }
  }
  clock_.sleep_for(timing_.before_marker);
  auto kept = pasteboard_.put_marked(std::string(kMarker));
  if (!kept) return out;
  if (desktop_.press_with_control('c') && wait_for_copy()) {
    auto text = pasteboard_.read_text();
    if (text && *text != kMarker) out.text = *text;
  }
  // A copy the user made meanwhile stays; only our marker, or the copy we asked the
  // front application for, gives way to what was there before.
  if (pasteboard_.still_ours(*kept) || (out.origin && desktop_.clipboard_owned_by(*out.origin)))
    pasteboard_.restore(*kept);
  return out;
}

std::expected<void, std::string> Grab::front(const std::optional<Origin>& origin) {
  if (!origin || !inserter_.bring_forward(*origin)) return std::unexpected("no-target");
  return {};
}

std::expected<void, std::string> Grab::paste(const std::optional<Origin>& origin,
                                             const std::string& text) {
  LUMRA_TRY(fronted, front(origin));
  auto pasted = inserter_.paste(text);
  if (!pasted) return std::unexpected(code_of(pasted.error()));
  return {};
}

std::expected<void, std::string> Grab::undo(const std::optional<Origin>& origin) {
  LUMRA_TRY(fronted, front(origin));
  if (!desktop_.press_with_control('z')) return std::unexpected("accessibility");
  return {};
}

}  // namespace lumra::typing
