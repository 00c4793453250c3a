#include "lumra/engine/orchestrate/others.hpp"

#include <chrono>
#include <utility>

#include "lumra/base/thread.hpp"
#include "lumra/engine/orchestrate/finishing.hpp"
#include "lumra/engine/orchestrate/session.hpp"

namespace lumra::engine::orchestrate::others {

namespace {

using namespace std::chrono_literals;

bool stopped(const core::Flag& stop) { return stop && stop->load(std::memory_order_relaxed); }

// False when the line event could not be sent.
bool translate_line(Translator& translator, const std::string& glossary, core::EventSender& events,
                    to_others::Line& m) {
  if (!m.line) return true;
  auto pack = tr::pack(m.pair);
  if (!pack) return true;
  if (pack->key != translator.pack().key) translator.set_pack(*pack);
  auto& line = *m.line;
  // No drafts are shown for the other side.
  auto result = translator.translate_streaming(line.source, [](std::string_view) {});
  // The line stays as first shown.
  if (!result) return true;
  line.target = std::move(result->text);
  line.numbers.clear();
  for (const auto& f : result->flags) line.numbers.push_back(f.text);
  line.untranslated = result->untranslated;
  line.misses.clear();
  if (!line.untranslated) {
    line.misses = finishing::glossary_misses(line.source, line.target, glossary);
  }
  line.language = std::string(pack->languages.source);
  line.target_language = std::string(pack->languages.target);
  line.via = "refined";
  return events.send(core::event::Line{std::move(line)}).has_value();
}

}  // namespace

void translate_others(OthersArgs args, base::Receiver<ToOthers> queue) {
  if (!args.start) return;
  auto started = args.start(args.stop);
  if (!started || stopped(args.stop)) return;
  auto translator = std::move(*started);
  const base::Clock& clock = args.clock ? *args.clock : base::real_clock();
  std::string glossary;
  while (!stopped(args.stop)) {
    auto r = queue.recv_timeout(200ms, clock);
    if (!r) {
      if (r.error() == base::RecvFailure::Disconnected) return;
      continue;
    }
    if (auto* g = std::get_if<to_others::Glossary>(&*r)) {
      translator->terms().set_user(g->text);
      glossary = std::move(g->text);
    } else if (auto* t = std::get_if<to_others::Team>(&*r)) {
      translator->terms().set_team(t->text);
    } else if (auto* l = std::get_if<to_others::Line>(&*r)) {
      if (!translate_line(*translator, glossary, args.events, *l)) return;
    }
  }
}

OthersStarter others_starter(OthersArgs args) {
  return [args = std::move(args)](
             base::Receiver<ToOthers> queue) mutable -> std::expected<std::jthread, Error> {
    LUMRA_TRY(thread,
              base::try_spawn("lumra-others", "the other side's lines",
                              [args, queue = std::move(queue)](std::stop_token) mutable {
                                translate_others(std::move(args), std::move(queue));
                              }),
              base::passed_on<Error>);
    return std::move(*thread);
  };
}

OthersStarter others_starter(core::EngineConfig config, core::EventSender events,
                             std::shared_ptr<core::StopperSlot> stoppers, core::Flag stop,
                             core::ClockRef clock) {
  // The other side is translated by the local model only.
  config.cloud.reset();
  OthersArgs args;
  args.start = [config = std::move(config), stoppers = std::move(stoppers)](
                   const core::Flag& stop) -> std::expected<std::unique_ptr<Translator>, Error> {
    auto started = start_translator(config, stop);
    if (!started) return started;
    if (stoppers) stoppers->keep((*started)->backend()->server()->stopper());
    return started;
  };
  args.events = std::move(events);
  args.stop = std::move(stop);
  args.clock = std::move(clock);
  return others_starter(std::move(args));
}

}  // namespace lumra::engine::orchestrate::others
