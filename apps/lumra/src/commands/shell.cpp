// The window shell's commands: hiding the captions, the band's handles, the notes window,
// room for a menu, modes, caption samples, the theme shown, the snap board and undocking.

#include "app/theme.hpp"
#include "commands/groups.hpp"

namespace lumra::commands {
namespace {

std::shared_ptr<Shell> shell(Request& r) { return r.layer.shell(); }

constexpr Command kCommands[] = {
    {"hide_captions", Kind::Sync,
     [](Request& r) {
       shell(r)->hide_captions();
       return ok();
     }},
    {"band_handle", Kind::Sync,
     [](Request& r) {
       auto rects = r.bind.need<std::vector<std::array<double, 4>>>("rects");
       if (!r.bind) return r.bind.failure();
       shell(r)->band_handle(rects);
       return ok();
     }},
    {"notes_window", Kind::Async,
     [](Request& r) {
       bool open = r.bind.need<bool>("open");
       if (!r.bind) return r.bind.failure();
       return from_error(shell(r)->notes_window(open));
     }},
    {"menu_space", Kind::Sync,
     [](Request& r) {
       auto space = shell(r)->menu_space();
       return ok(space ? *space : Json(nullptr));
     }},
    {"menu_room", Kind::Async,
     [](Request& r) {
       bool open = r.bind.need<bool>("open");
       auto height = r.bind.maybe<double>("height");
       auto modal = r.bind.maybe<bool>("modal");
       if (!r.bind) return r.bind.failure();
       return ok(shell(r)->menu_room(open, modal.value_or(false), height.value_or(0)));
     }},
    {"mode_state", Kind::Sync, [](Request& r) { return ok(shell(r)->mode_state(r.window)); }},
    {"set_mode", Kind::Sync,
     [](Request& r) {
       auto mode = r.bind.need<std::string>("mode");
       auto start = r.bind.maybe<bool>("start");
       auto face = r.bind.maybe<bool>("face");
       if (!r.bind) return r.bind.failure();
       return from_error(shell(r)->set_mode(mode, start.value_or(false), face.value_or(false)));
     }},
    {"caption_sample", Kind::Sync,
     [](Request& r) { return ok(shell(r)->caption_sample(r.window)); }},
    {"caption_sample_show", Kind::Async,
     [](Request& r) { return from_error(shell(r)->caption_sample_show()); }},
    {"theme_shown", Kind::Sync,
     [](Request& r) {
       auto theme = r.bind.need<std::string>("theme");
       if (!r.bind) return r.bind.failure();
       app::theme_shown(r.h, r.window, theme);
       return ok();
     }},
    {"snap_board", Kind::Sync, [](Request& r) { return ok(shell(r)->snap_board()); }},
    {"caption_undock", Kind::Sync,
     [](Request& r) {
       auto across = r.bind.need<double>("across");
       auto down = r.bind.need<double>("down");
       if (!r.bind) return r.bind.failure();
       return from_error(shell(r)->caption_undock(across, down));
     }},
};

}  // namespace

std::span<const Command> shell_commands() { return kCommands; }

}  // namespace lumra::commands
