// The saved meeting notes, the saving of the running meeting, marked moments, the end
// card, the interrupted meeting, the participants' notice, quick phrases, the wait for
// speech and the rehearsal coach.

#include "app/state.hpp"
#include "app/windows.hpp"
#include "commands/files.hpp"
#include "commands/groups.hpp"
#include "host/host.hpp"
#include "lumra/base/atomic_file.hpp"
#include "lumra/base/memory.hpp"
#include "lumra/base/text.hpp"
#include "meeting/library.hpp"
#include "privacy/policy.hpp"
#include "settings/queries.hpp"
#include "setup/preview.hpp"

namespace lumra::commands {
namespace {

namespace fs = std::filesystem;

features::Meetings& meetings(Request& r) { return *features_of(r).meetings; }

std::optional<std::uint32_t> policy_days() {
  auto policy = privacy::Policy::current().notes_keep_days;
  if (policy && *policy == 0) policy.reset();
  return policy;
}

Json retention(Request& r) {
  return meeting::retention_of(settings::notes_keep_days(settings_of(r)), policy_days(),
                               meetings(r).last_expiry());
}

Answer saved_notes_list(Request& r) {
  auto query = r.bind.need<std::string>("query");
  if (!r.bind) return r.bind.failure();
  Json listed = meeting::list(notes_dir(r), query);
  listed["keep"] = retention(r);
  return ok(std::move(listed));
}

// Saved meetings are read whole on a pool thread, whose memory pool would otherwise keep
// what the largest took once it is freed: it goes back to the system.
Answer given_back(Answer a) {
  base::give_back_memory();
  return a;
}

// The id names a notes file in the notes folder, never a path elsewhere.
Answer saved_notes_file(Request& r, bool remove) {
  auto id = r.bind.need<std::string>("id");
  if (!r.bind) return r.bind.failure();
  // Only a saved meeting is deleted, never another file that happens to bear its name.
  auto doc = meeting::read(notes_dir(r), id);
  if (!doc) return fail(doc.error());
  if (!remove) return ok(std::move(*doc));
  return from(meeting::remove(notes_dir(r), id));
}

Answer saved_notes_copy(Request& r) {
  auto text = r.bind.need<std::string>("text");
  if (!r.bind) return r.bind.failure();
  return from_error(r.h.ui->write_clipboard(text));
}

Answer saved_notes_export(Request& r) {
  auto path = r.bind.need<std::string>("path");
  auto text = r.bind.need<std::string>("text");
  if (!r.bind) return r.bind.failure();
  if (files::extension_of(path) != "md") return fail("not a Markdown file");
  if (!files::chosen_or_own(path)) return fail("this file was not chosen in a file dialog");
  return from_error(files::write_text(path, text));
}

Answer saved_notes_print(Request& r) {
  auto w = r.h.ui->get_window(r.window);
  if (!w) return fail("window " + r.window + " not found");
  return from_error(w->print());
}

Answer saved_notes_open_folder(Request& r) {
  const Path dir = notes_dir(r);
  std::error_code ec;
  fs::create_directories(dir, ec);
  return from_error(r.h.ui->open_path(dir));
}

Answer saved_notes_older_than(Request& r) {
  auto days = r.bind.need<std::uint32_t>("days");
  if (!r.bind) return r.bind.failure();
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      r.h.clock->wall_now().time_since_epoch());
  const std::uint64_t now_ms = now.count() < 0 ? 0 : static_cast<std::uint64_t>(now.count());
  return ok(meeting::older_than(notes_dir(r), days, now_ms, meetings(r).saving_path()).size());
}

// The desktop has no share sheet: the file is written to the private share folder and
// handed to an e-mail draft, or its folder opened. Where the desktop has neither set up,
// the page is told so by a word of its own, which it puts in the user's language.
Answer saved_notes_share(Request& r) {
  auto title = r.bind.need<std::string>("title");
  auto name = r.bind.need<std::string>("name");
  auto text = r.bind.need<std::string>("text");
  auto anchor = r.bind.maybe<Json>("anchor");
  if (!r.bind) return r.bind.failure();
  (void)anchor;  // a share sheet's anchor; nothing here points at the button
  auto file = files::share_prepare(name, text);
  if (!file) return fail(file.error());
  if (!r.h.ui->get_window(r.window)) return fail("the window is not available");
  auto handed =
      r.layer.sharer().hand_over(meeting::share_commands(meeting::share_tools(), *file, title));
  if (!handed)
    return fail(handed.error().nothing_set_up ? "no-share-program" : handed.error().text);
  return ok();
}

Json saving_status(Request& r, bool with_place) {
  Json status = meetings(r).saving_status();
  const Settings s = settings_of(r);
  auto language = meetings(r).bilingual_language(s);
  status["bilingual_language"] = language ? Json(*language) : Json(nullptr);
  if (with_place) {
    status["dir"] = notes_dir(r).string();
    status["mask"] = s.mask_personal;
  }
  return status;
}

Answer notes_saving_set(Request& r) {
  bool on = r.bind.need<bool>("on");
  bool transcript = r.bind.need<bool>("transcript");
  auto bilingual = r.bind.maybe<bool>("bilingual");
  if (!r.bind) return r.bind.failure();
  const Settings s = settings_of(r);
  std::optional<std::string> language;
  if (on) {
    if (s.profile == "viewing") return fail("viewing");
    if (!meeting_after_start(r)) return fail("no-meeting");
    if (bilingual.value_or(false)) language = meetings(r).bilingual_language(s);
  }
  auto set = meetings(r).saving_set(notes_dir(r), on, transcript, language);
  const Json kept = meetings(r).saving_status();
  r.layer.session()->set_bilingual_notes(kept.value("bilingual", false));
  r.h.ui->emit("notes-saving", saving_status(r, true));
  if (!set) return fail(set.error());
  return ok(saving_status(r, false));
}

Answer mark_moment(Request& r) {
  auto id = r.bind.maybe<std::uint64_t>("id");
  if (!r.bind) return r.bind.failure();
  if (settings_of(r).profile == "viewing") return fail("viewing");
  if (!r.layer.session()->in_meeting()) return fail("no-meeting");
  return from(meetings(r).mark_moment(id));
}

Answer say_phrase(Request& r) {
  auto text = r.bind.need<std::string>("text");
  if (!r.bind) return r.bind.failure();
  std::string phrase(base::text::cut_chars(base::text::trim(text), 120));
  if (phrase.empty() || preview_on()) return ok();
  return from(meetings(r).say_phrase(settings_of(r), std::move(phrase)));
}

Answer rehearsal(const std::expected<Json, Json>& done) {
  if (!done) return std::unexpected(done.error());
  return ok(*done);
}

// A question on the end card goes to the engine the card kept; the preview's card engine
// and the sample card answer from the preview's script.
Answer ended_ask(Request& r) {
  auto id = r.bind.need<std::uint64_t>("id");
  std::string question(base::text::trim(r.bind.need<std::string>("question")));
  if (!r.bind) return r.bind.failure();
  if (question.empty()) return ok();
  host::EngineHost* engine =
      r.layer.state().engine_host ? r.layer.state().engine_host->engine() : nullptr;
  host::CardEngine card = engine ? engine->card_engine() : host::CardEngine(host::NoCard{});
  if (auto* controls = std::get_if<host::Controls>(&card)) {
    controls->ask(id, std::move(question));
  } else if (std::holds_alternative<host::CardWithoutControls>(card)) {
    auto last = engine->card_last_line();
    Json answer = setup::preview::answer(id, question, last.has_value(), last.value_or(0));
    engine->cite_card(answer);
    answer_later(r, std::move(answer));
  } else if (meetings(r).ended_sample()) {
    // The sample card's meeting may quote its fourth line.
    answer_later(r, setup::preview::answer(id, question, true, 4));
  } else {
    r.h.ui->emit(
        "engine",
        Json{{"kind", "answer"}, {"id", id}, {"question", question}, {"outcome", "closed"}});
  }
  return ok();
}

// The commands that read whole saved meetings (seconds for the largest) run on the pool,
// never on the window thread.
constexpr Command kCommands[] = {
    {"ended_ask", Kind::Sync, ended_ask},
    {"ended_card", Kind::Sync, [](Request& r) { return ok(meetings(r).ended_card()); }},
    {"saved_notes_share_available", Kind::Sync,
     [](Request&) { return ok(meeting::share_tools().any()); }},
    {"saved_notes_share", Kind::Blocking, saved_notes_share},
    {"saved_notes_older_than", Kind::Blocking,
     [](Request& r) { return given_back(saved_notes_older_than(r)); }},
    {"saved_notes_retention", Kind::Sync, [](Request& r) { return ok(retention(r)); }},
    {"saved_notes_open_folder", Kind::Sync, saved_notes_open_folder},
    {"saved_notes_print", Kind::Sync, saved_notes_print},
    {"saved_notes_copy", Kind::Sync, saved_notes_copy},
    {"saved_notes_export", Kind::Sync, saved_notes_export},
    {"saved_notes_delete", Kind::Blocking,
     [](Request& r) { return given_back(saved_notes_file(r, true)); }},
    {"saved_notes_get", Kind::Blocking, [](Request& r) { return saved_notes_file(r, false); }},
    {"saved_notes_list", Kind::Blocking,
     [](Request& r) { return given_back(saved_notes_list(r)); }},
    {"notes_saving_status", Kind::Sync, [](Request& r) { return ok(saving_status(r, true)); }},
    {"notes_saving_set", Kind::Blocking, notes_saving_set},
    {"marks_status", Kind::Sync, [](Request& r) { return ok(meetings(r).marks()); }},
    {"label_moment", Kind::Sync,
     [](Request& r) {
       auto id = r.bind.need<std::uint64_t>("id");
       auto label = r.bind.need<std::string>("label");
       if (!r.bind) return r.bind.failure();
       return ok(meetings(r).label_moment(id, std::move(label)));
     }},
    {"unmark_moment", Kind::Sync,
     [](Request& r) {
       auto id = r.bind.need<std::uint64_t>("id");
       if (!r.bind) return r.bind.failure();
       return ok(meetings(r).unmark_moment(id));
     }},
    {"mark_moment", Kind::Sync, mark_moment},
    {"interrupted_meeting_dismiss", Kind::Sync,
     [](Request& r) {
       meetings(r).interrupted_dismiss();
       return ok();
     }},
    {"interrupted_meeting", Kind::Sync,
     [](Request& r) {
       if (preview_on()) return ok();
       auto mode = meetings(r).interrupted();
       return ok(mode ? Json(*mode) : Json(nullptr));
     }},
    {"tell_participants", Kind::Sync,
     [](Request& r) {
       auto saving = r.bind.maybe<bool>("saving");
       if (!r.bind) return r.bind.failure();
       return from(meetings(r).tell_participants(saving));
     }},
    {"say_phrase", Kind::Blocking, say_phrase},
    {"wait_for_speech", Kind::Sync, [](Request& r) { return ok(app::wait_for_speech(r.h)); }},
    {"rehearsal_stop", Kind::Sync,
     [](Request& r) {
       meetings(r).rehearsal_stop();
       return ok();
     }},
    {"rehearsal_answer", Kind::Blocking,
     [](Request& r) {
       auto id = r.bind.need<std::uint64_t>("id");
       auto answer = r.bind.need<std::string>("answer");
       if (!r.bind) return r.bind.failure();
       return rehearsal(meetings(r).rehearsal_answer(id, std::move(answer)));
     }},
    {"rehearsal_start", Kind::Blocking,
     [](Request& r) {
       auto id = r.bind.need<std::uint64_t>("id");
       auto scenario = r.bind.need<std::string>("scenario");
       auto language = r.bind.need<std::string>("language");
       if (!r.bind) return r.bind.failure();
       return rehearsal(meetings(r).rehearsal_start(id, std::move(scenario), std::move(language)));
     }},
    {"rehearsal_open", Kind::Async,
     [](Request& r) {
       if (!app::open_rehearsal(r.h)) return fail("unavailable");
       return ok();
     }},
};

}  // namespace

std::span<const Command> notes_commands() { return kCommands; }

}  // namespace lumra::commands
