#include "lumra/engine/notes/thread.hpp"

#include <algorithm>

#include "lumra/base/thread.hpp"
#include "lumra/translate/translator/translator.hpp"

namespace lumra::engine::notes {

using namespace std::chrono_literals;

core::Notes event_notes(const Notes& notes) { return notes; }

namespace heard {

namespace {

struct Run {
  Inputs& in;
  std::unique_ptr<TranslatorCore> translator;
  std::string glossary;

  bool stopping() const { return in.stop && in.stop->load(); }

  // False when the session is stopping and the thread must end.
  bool load() {
    (void)in.events.send(core::notice_event(core::notice::NotesLoading{}));
    auto loaded = in.load ? in.load() : Loaded{LoadFailed{"no notes model"}};
    if (auto* t = std::get_if<std::unique_ptr<TranslatorCore>>(&loaded); t && *t) {
      translator = std::move(*t);
      (void)in.events.send(core::notice_event(core::notice::NotesReady{}));
      return true;
    }
    if (auto* failed = std::get_if<LoadFailed>(&loaded)) {
      (void)in.events.send(core::notice_event(core::notice::NotesUnavailable{failed->reason}));
      return true;
    }
    return false;
  }

  // False when the event queue is gone.
  bool update_if_due() {
    if (!translator) return true;
    auto now = in.clock->now();
    if (!in.notebook.due(now)) return true;
    auto give_way = [this] { return stopping(); };
    auto r = in.notebook.update(*translator, glossary, *in.clock, give_way);
    if (!r || !*r || !(*r)->changed) return true;
    return in.events.send(core::Event{core::event::Notes{event_notes(in.notebook.notes())}})
        .has_value();
  }

  void finish() {
    Notes notes;
    if (translator) {
      notes = in.notebook.finish(*translator, glossary, *in.clock, [this] { return stopping(); });
    }
    (void)in.events.send(core::Event{core::event::FinalNotes{event_notes(notes)}});
  }
};

}  // namespace

void take_notes(Inputs inputs) {
  Run run{inputs, nullptr, {}};
  if (!run.load()) return;
  while (!run.stopping()) {
    auto message = inputs.queue.recv_timeout(200ms, *inputs.clock);
    if (!message) {
      if (message.error() == base::RecvFailure::Disconnected) return;
    } else if (auto* line = std::get_if<to_notes::Line>(&*message)) {
      bool opens = inputs.own_pack.opens_topic(line->line.text);
      inputs.notebook.add(std::move(line->line), opens, inputs.clock->now());
    } else if (auto* glossary = std::get_if<to_notes::Glossary>(&*message)) {
      run.glossary = std::move(glossary->text);
    } else if (std::holds_alternative<to_notes::Now>(*message)) {
      if (!run.translator && !run.load()) return;
    } else {
      run.finish();
      return;
    }
    if (!run.update_if_due()) return;
  }
}

}  // namespace heard

NotesStarter::NotesStarter(core::Flag stop, PairPack own_pack, core::EventSender events,
                           ModelLoader load, const base::Clock& clock)
    : stop_(std::move(stop)),
      own_pack_(own_pack),
      events_(std::move(events)),
      load_(std::move(load)),
      clock_(&clock) {}

std::expected<std::jthread, Error> NotesStarter::operator()(base::Receiver<ToNotes> queue) {
  auto inputs = std::make_shared<heard::Inputs>(heard::Inputs{
      stop_, own_pack_, Notebook{}, std::move(queue), events_, load_, clock_});
  auto thread = base::try_spawn("lumra-notes", "notes", [inputs](std::stop_token) {
    heard::take_notes(std::move(*inputs));
  });
  if (!thread) {
    return std::unexpected(Error("failed to start the notes thread: " + thread.error().message()));
  }
  return std::move(*thread);
}

bool needs_translator(const core::ToTranslator& message, bool drafts) {
  switch (message.index()) {
    case 5: case 6: case 9: case 10: case 11: case 12: case 13: case 20: case 24: case 25:
    case 27:
      return false;
    case 1: case 3:
      return drafts;
    default:
      return true;
  }
}

std::optional<Notes> take_notes(const OnTranslationThread& on) {
  const bool may_yield = on.notebook.timeouts() < 3;
  auto give_way = [&] {
    for (auto& m : on.queue.drain()) on.pending.push_back(std::move(m));
    if (on.stop.load()) return true;
    if (!may_yield || on.pending.empty()) return false;
    return std::ranges::any_of(on.pending,
                               [&](const auto& m) { return needs_translator(m, on.drafts); });
  };
  auto r = on.notebook.update(on.translator, on.glossary, on.clock, give_way);
  if (!r || !*r || !(*r)->changed) return std::nullopt;
  return on.notebook.notes();
}

}  // namespace lumra::engine::notes
