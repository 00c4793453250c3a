// Captions of a media file and the keeping of subtitles.

#include <algorithm>

#include "commands/groups.hpp"

namespace lumra::commands {
namespace {

constexpr double kLongest = 7200;  // seconds

std::shared_ptr<Viewing> viewing(Request& r) { return r.layer.viewing(); }

Answer file_captions_probe(Request& r) {
  auto path = r.bind.need<std::string>("path");
  if (!r.bind) return r.bind.failure();
  auto seconds = viewing(r)->probe(std::move(path));
  if (!seconds) return fail(seconds.error());
  if (*seconds && **seconds > kLongest) return fail("too-long");
  const Settings s = settings_of(r);
  double factor = 1.5;
  if (settings::gpu_recognition_possible() && s.accelerator != "cpu" && s.accelerator != "cuda")
    factor = 0.4;
  if (auto measured = viewing(r)->measured_ratio()) factor = *measured;
  Json estimate = nullptr;
  if (*seconds) estimate = std::max(**seconds * factor, 1.0);
  return ok(Json{{"seconds", *seconds ? Json(**seconds) : Json(nullptr)},
                 {"estimate", estimate},
                 {"dir", notes_dir(r).string()},
                 {"mask", s.mask_personal},
                 {"max", 7200}});
}

Answer subtitles_set(Request& r) {
  bool on = r.bind.need<bool>("on");
  bool original = r.bind.need<bool>("original");
  if (!r.bind) return r.bind.failure();
  if (on) {
    if (settings_of(r).profile != "viewing") return fail("not-viewing");
    if (!meeting_after_start(r)) return fail("no-session");
  }
  auto set = viewing(r)->subtitles_set(notes_dir(r), on, original);
  Json status = viewing(r)->subtitles_status();
  Json told = status;
  told["dir"] = notes_dir(r).string();
  told["mask"] = settings_of(r).mask_personal;
  r.h.ui->emit("subtitles-keeping", told);
  if (!set) return fail(set.error());
  return ok(status);
}

constexpr Command kCommands[] = {
    {"file_captions_status", Kind::Sync, [](Request& r) { return ok(viewing(r)->status()); }},
    {"file_captions_cancel", Kind::Sync,
     [](Request& r) {
       viewing(r)->cancel();
       return ok();
     }},
    {"file_captions_pause", Kind::Sync,
     [](Request& r) {
       bool on = r.bind.need<bool>("on");
       if (!r.bind) return r.bind.failure();
       viewing(r)->pause(on);
       return ok();
     }},
    {"file_captions_start", Kind::Sync,
     [](Request& r) {
       auto path = r.bind.need<std::string>("path");
       bool original = r.bind.need<bool>("original");
       if (!r.bind) return r.bind.failure();
       return from(viewing(r)->start(std::move(path), original));
     }},
    {"file_captions_probe", Kind::Blocking, file_captions_probe},
    {"saved_subtitles_delete", Kind::Sync,
     [](Request& r) {
       auto id = r.bind.need<std::string>("id");
       if (!r.bind) return r.bind.failure();
       return from(viewing(r)->saved_delete(notes_dir(r), std::move(id)));
     }},
    {"saved_subtitles_list", Kind::Sync,
     [](Request& r) {
       const Path dir = notes_dir(r);
       Json list = viewing(r)->saved_list(dir);
       list["dir"] = dir.string();
       return ok(list);
     }},
    {"subtitles_status", Kind::Sync,
     [](Request& r) {
       Json status = viewing(r)->subtitles_status();
       status["dir"] = notes_dir(r).string();
       status["mask"] = settings_of(r).mask_personal;
       return ok(status);
     }},
    {"subtitles_set", Kind::Blocking, subtitles_set},
};

}  // namespace

std::span<const Command> viewing_commands() { return kCommands; }

}  // namespace lumra::commands
