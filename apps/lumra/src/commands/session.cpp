// The commands that steer the live session: listening, replies, questions, recall,
// notes, retranslation, speakers, the turn of a face-to-face talk and reading aloud. They
// queue work to the running session and answer at once; results come as "engine" events.

#include <algorithm>

#include "commands/groups.hpp"
#include "lumra/base/text.hpp"
#include "lumra/base/thread.hpp"
#include "setup/preview.hpp"

namespace lumra::commands {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<Session> session(Request& r) { return r.layer.session(); }
void emit_engine(Request& r, const Json& event) { r.h.ui->emit("engine", event); }
std::string trimmed(std::string_view s) { return std::string(base::text::trim(s)); }

Answer start(Request& r) {
  session(r)->start();
  return ok();
}

Answer pause(Request& r) {
  bool on = r.bind.need<bool>("on");
  if (!r.bind) return r.bind.failure();
  session(r)->pause(on);
  return ok();
}

Answer reply(Request& r) {
  std::string text = trimmed(r.bind.need<std::string>("text"));
  if (!r.bind) return r.bind.failure();
  if (text.empty()) return ok();
  if (preview_on()) {
    emit_engine(r, setup::preview::reply(text));
  } else if (session(r)->has_controls()) {
    session(r)->reply(std::move(text));
  }
  return ok();
}

Answer ask(Request& r) {
  auto id = r.bind.need<std::uint64_t>("id");
  std::string question = trimmed(r.bind.need<std::string>("question"));
  if (!r.bind) return r.bind.failure();
  if (question.empty()) return ok();
  if (preview_on()) {
    const std::uint64_t lines = session(r)->line_count();
    answer_later(r, setup::preview::answer(id, question, lines > 0, lines));
  } else if (session(r)->has_controls()) {
    session(r)->ask(id, std::move(question));
  } else {
    emit_engine(
        r,
        Json{{"kind", "answer"}, {"id", id}, {"question", question}, {"outcome", "unavailable"}});
  }
  return ok();
}

Answer recall(Request& r) {
  auto seconds = r.bind.need<std::uint32_t>("seconds");
  if (!r.bind) return r.bind.failure();
  seconds = std::clamp<std::uint32_t>(seconds, 10, 120);
  if (preview_on()) {
    const std::uint64_t lines = session(r)->line_count();
    emit_engine(r, setup::preview::recall(lines > 0, lines));
  } else if (session(r)->has_controls()) {
    session(r)->recall(seconds);
  }
  return ok();
}

Answer take_notes(Request& r) {
  if (preview_on()) {
    emit_engine(r, Json{{"kind", "notice"}, {"notice", "notes-ready"}});
  } else if (session(r)->has_controls()) {
    session(r)->take_notes();
  }
  return ok();
}

Answer retranslate(Request& r) {
  auto id = r.bind.need<std::uint64_t>("id");
  auto source = r.bind.maybe<std::string>("source");
  if (!r.bind) return r.bind.failure();
  r.layer.nearby()->invalidate_confirmation(id);
  if (preview_on()) {
    emit_engine(r, Json{{"kind", "not-retranslated"}, {"id", id}, {"why", "preview"}});
    return ok();
  }
  if (!session(r)->has_controls()) return ok();
  if (source && !source->empty()) {
    session(r)->retranslate_as(id, std::move(*source));
  } else {
    session(r)->retranslate(id);
  }
  return ok();
}

Answer merge_speakers(Request& r) {
  auto retired = r.bind.need<std::uint32_t>("retired");
  auto kept = r.bind.need<std::uint32_t>("kept");
  if (!r.bind) return r.bind.failure();
  if (session(r)->has_controls()) session(r)->merge_speakers(retired, kept);
  return ok();
}

Answer name_speaker(Request& r) {
  auto speaker = r.bind.need<std::uint32_t>("speaker");
  auto name = r.bind.maybe<std::string>("name");
  if (!r.bind) return r.bind.failure();
  std::optional<std::string> given;
  if (name && !trimmed(*name).empty()) given = trimmed(*name);
  if (session(r)->has_controls()) session(r)->name_speaker(speaker, std::move(given));
  return ok();
}

Answer set_consent(Request& r) {
  bool voices = r.bind.need<bool>("voices");
  bool names = r.bind.need<bool>("names");
  if (!r.bind) return r.bind.failure();
  if (session(r)->has_controls()) session(r)->set_consent(voices, names);
  return ok();
}

Answer face_turn(Request& r) {
  bool mine = r.bind.need<bool>("mine");
  if (!r.bind) return r.bind.failure();
  session(r)->face_turn(mine);
  return ok();
}

Answer warm_state(Request& r) {
  switch (session(r)->warm_state()) {
    case 1:
      return ok("preparing");
    case 2:
      return ok("ready");
    default:
      return ok("cold");
  }
}

Answer voice_of(Request& r, bool next) {
  auto speaker = r.bind.need<std::uint32_t>("speaker");
  if (!r.bind) return r.bind.failure();
  auto name = next ? session(r)->next_speaker_voice(speaker) : session(r)->speaker_voice(speaker);
  return ok(name ? Json(*name) : Json(nullptr));
}

Answer set_whisper(Request& r) {
  bool on = r.bind.need<bool>("on");
  if (!r.bind) return r.bind.failure();
  session(r)->set_whisper(on);
  return ok();
}

Answer whisper_counts(Request& r) {
  auto counts = session(r)->whisper_counts();
  if (!counts) return ok();
  return ok(Json{{"given", (*counts)[0]},
                 {"read", (*counts)[1]},
                 {"skipped", (*counts)[2]},
                 {"failed", (*counts)[3]}});
}

constexpr Command kCommands[] = {
    {"reply", Kind::Sync, reply},
    {"retranslate", Kind::Sync, retranslate},
    {"take_notes", Kind::Sync, take_notes},
    {"ask", Kind::Sync, ask},
    {"recall", Kind::Sync, recall},
    {"merge_speakers", Kind::Sync, merge_speakers},
    {"name_speaker", Kind::Sync, name_speaker},
    {"set_consent", Kind::Sync, set_consent},
    {"warm_state", Kind::Sync, warm_state},
    {"face_turn", Kind::Sync, face_turn},
    {"next_speaker_voice", Kind::Sync, [](Request& r) { return voice_of(r, true); }},
    {"speaker_voice", Kind::Sync, [](Request& r) { return voice_of(r, false); }},
    {"whisper_play_aloud", Kind::Sync,
     [](Request& r) {
       session(r)->whisper_play_aloud();
       return ok();
     }},
    {"whisper_counts", Kind::Sync, whisper_counts},
    {"set_whisper", Kind::Sync, set_whisper},
    {"pause", Kind::Sync, pause},
    {"start", Kind::Sync, start},
};

}  // namespace

std::span<const Command> session_commands() { return kCommands; }

}  // namespace lumra::commands
