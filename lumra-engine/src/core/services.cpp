#include "lumra/engine/core/services.hpp"

#include <chrono>
#include <utility>

#include "gone.hpp"
#include "lumra/engine/listen/hear.hpp"
#include "lumra/engine/orchestrate/session.hpp"

namespace lumra::engine::core {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(50);

// Until the translation side exists: take messages until listening has ended.
void drain(TranslationThread& thread) {
  while (!thread.stop->load()) {
    auto next = thread.queue.recv_timeout(kPoll);
    if (next) {
      if (std::holds_alternative<to_translator::ListeningEnded>(*next)) return;
      continue;
    }
    if (gone(next.error())) return;
  }
}

}  // namespace

void StopperSlot::keep(SharedStopper s) {
  {
    std::lock_guard lock(mutex);
    if (!dropped) {
      stopper = std::move(s);
      return;
    }
  }
  s();
}

void StopperSlot::drop() {
  std::optional<SharedStopper> kept;
  {
    std::lock_guard lock(mutex);
    dropped = true;
    kept = std::exchange(stopper, std::nullopt);
  }
  if (kept) (*kept)();
}

std::shared_ptr<const Services> complete(Services s) {
  if (!s.families) s.families = standard_families();
  if (!s.clock) s.clock = real_clock_ref();
  if (!s.reverse) s.reverse = Services{}.reverse;
  if (!s.loads) s.loads = std::make_shared<base::Crew>();
  if (!s.server_running) s.server_running = [](const ServerConfig&) { return false; };
  if (!s.runs_here) s.runs_here = [](const ServerConfig& c) { return c.in_process; };
  if (!s.join_server) s.join_server = [](const ServerConfig&) { return std::nullopt; };
  if (!s.load_translator) {
    s.load_translator = [](const EngineConfig&, const TranslatorSender&, const EventSender&,
                           const Flag&) { return TranslatorGo{}; };
  }
  if (!s.translate) s.translate = drain;
  if (!s.transcribe) s.transcribe = drain;
  if (!s.speakers) {
    s.speakers = [](SpeakerThread& thread) {
      while (!thread.stop->load()) {
        auto next = thread.queue.recv_timeout(kPoll);
        if (!next && gone(next.error())) return;
      }
    };
  }
  if (!s.open_audio) s.open_audio = [](const Input&, std::uint8_t) { return AudioBox(); };
  if (!s.hear) s.hear = [](HearArgs&) -> std::expected<void, Error> { return {}; };
  if (!s.system_hear) s.system_hear = [](const EngineConfig&, ListenContext&, const Flag&) {};
  return std::make_shared<const Services>(std::move(s));
}

// The program's own services listen and translate for real; tests pass services of their own.
std::shared_ptr<const Services> standard_services() {
  static const auto services = [] {
    Services s;
    orchestrate::fill(s);
    return listen::with_listening(std::move(s));
  }();
  return services;
}

}  // namespace lumra::engine::core
