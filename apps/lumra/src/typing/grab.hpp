#pragma once

// The selection tool's reach into the application in front: the text selected there,
// which application that was, and pasting over the selection or undoing that paste.
// On X11 the selected text is already the PRIMARY selection when the application in
// front owns it; otherwise the application is asked to copy (Control+C) through a
// marked clipboard that is put back afterwards. Every operation blocks.

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "typing/insert.hpp"

namespace lumra::typing {

// The application a selection came from.
using Origin = Target;

struct Grabbed {
  std::string text;  // as the application gave it; empty when nothing came
  std::optional<Origin> origin;
};

// Written to the clipboard before the copy so that the copy's arrival shows.
inline constexpr std::string_view kMarker = "\u2063lumra-selection\u2063";

struct GrabTiming {
  std::chrono::milliseconds before_marker{250};
  std::chrono::milliseconds copy_wait{600};
  std::chrono::milliseconds copy_poll{20};
};

class Grab {
 public:
  Grab(Inserter& inserter, Desktop& desktop, Pasteboard& pasteboard, const base::Clock& clock,
       std::uint32_t own_pid, GrabTiming timing = {})
      : inserter_(inserter),
        desktop_(desktop),
        pasteboard_(pasteboard),
        clock_(clock),
        own_pid_(own_pid),
        timing_(timing) {}

  Grabbed selected();
  // Errors: "no-target", "clipboard", "accessibility".
  [[nodiscard]] std::expected<void, std::string> paste(const std::optional<Origin>& origin,
                                                       const std::string& text);
  [[nodiscard]] std::expected<void, std::string> undo(const std::optional<Origin>& origin);
  // Brings the origin forward; "no-target" when there is none or it is gone.
  [[nodiscard]] std::expected<void, std::string> front(const std::optional<Origin>& origin);

 private:
  // Whether clipboard text other than the marker arrived within the wait.
  bool wait_for_copy();

  Inserter& inserter_;
  Desktop& desktop_;
  Pasteboard& pasteboard_;
  const base::Clock& clock_;
  std::uint32_t own_pid_;
  GrabTiming timing_;
};

}  // namespace lumra::typing
