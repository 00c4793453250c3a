// Speak-to-type and the selection tool.

#include "commands/groups.hpp"
#include "lumra/base/text.hpp"

namespace lumra::commands {
namespace {

features::Typing& typing(Request& r) { return *features_of(r).typing; }

void hide_selection(Request& r) {
  if (auto w = r.h.ui->get_window("selection")) w->hide();
}

Answer selection_run(Request& r) {
  auto task = r.bind.need<std::string>("task");
  auto text = r.bind.need<std::string>("text");
  auto tone = r.bind.maybe<std::string>("tone");
  if (!r.bind) return r.bind.failure();
  if (task != "translate" && task != "polish") return fail("no such task");
  if (tone && *tone != "casual" && *tone != "polite") tone.reset();
  if (base::text::trim(text).empty()) return fail("empty");
  return from_error(typing(r).selection_run(std::move(task), std::move(text), std::move(tone)));
}

constexpr Command kCommands[] = {
    {"speak_to_type_act", Kind::Sync,
     [](Request& r) {
       auto action = r.bind.need<std::string>("action");
       if (!r.bind) return r.bind.failure();
       typing(r).act(std::move(action));
       return ok();
     }},
    {"speak_to_type_view", Kind::Sync, [](Request& r) { return ok(typing(r).view()); }},
    {"selection_close", Kind::Sync,
     [](Request& r) {
       hide_selection(r);
       return ok();
     }},
    {"selection_undo", Kind::Blocking,
     [](Request& r) {
       hide_selection(r);
       if (preview_on()) return ok();
       return from(typing(r).selection_undo());
     }},
    {"selection_replace", Kind::Blocking,
     [](Request& r) {
       auto text = r.bind.need<std::string>("text");
       if (!r.bind) return r.bind.failure();
       hide_selection(r);
       if (preview_on()) return ok();
       return from(typing(r).selection_replace(std::move(text)));
     }},
    {"selection_copy", Kind::Async,
     [](Request& r) {
       auto text = r.bind.need<std::string>("text");
       if (!r.bind) return r.bind.failure();
       auto copied = r.h.ui->write_clipboard(text);
       hide_selection(r);
       return from_error(copied);
     }},
    {"selection_run", Kind::Blocking, selection_run},
    {"selection_current", Kind::Sync, [](Request& r) { return ok(typing(r).selection_current()); }},
};

}  // namespace

std::span<const Command> typing_commands() { return kCommands; }

}  // namespace lumra::commands
