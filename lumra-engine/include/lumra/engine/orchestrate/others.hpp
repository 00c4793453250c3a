#pragma once

// The other side's lines of a same-language session: the caption thread shows a line of
// another language pair as heard and hands a copy to the thread "lumra-others", which
// translates it with the local model alone and sends the line again under its id.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "lumra/base/channel.hpp"
#include "lumra/engine/core/config.hpp"
#include "lumra/engine/core/messages.hpp"
#include "lumra/engine/core/services.hpp"
#include "lumra/engine/orchestrate/error.hpp"
#include "lumra/engine/orchestrate/translation.hpp"

namespace lumra::engine::orchestrate::others {

namespace to_others {
// A line already shown as heard, and the key of its pair.
struct Line {
  std::unique_ptr<core::Line> line;
  std::string pair;
};
struct Glossary {
  std::string text;
};
struct Team {
  std::string text;
};
}  // namespace to_others
using ToOthers = std::variant<to_others::Line, to_others::Glossary, to_others::Team>;

// Starts the other side's translator, watching the stop flag.
using StartOthers =
    std::function<std::expected<std::unique_ptr<Translator>, Error>(const core::Flag& stop)>;

struct OthersArgs {
  StartOthers start;
  core::EventSender events;
  core::Flag stop;
  core::ClockRef clock;
};

// The thread's body: returns when the queue closes, the session stops, the translator
// could not be started or an event could not be sent.
void translate_others(OthersArgs args, base::Receiver<ToOthers> queue);

// Called once, with the receiving end of a new queue; the thread's handle, or the
// system's text when it could not be started.
using OthersStarter =
    std::function<std::expected<std::jthread, Error>(base::Receiver<ToOthers> queue)>;

OthersStarter others_starter(OthersArgs args);
// The session's own: the local model of `config` (its cloud settings are left out), whose
// server's stopper goes into `stoppers` so that the session stops it.
OthersStarter others_starter(core::EngineConfig config, core::EventSender events,
                             std::shared_ptr<core::StopperSlot> stoppers, core::Flag stop,
                             core::ClockRef clock);

inline constexpr std::string_view kOthersFailed =
    "failed to start the thread for the other side's lines";

}  // namespace lumra::engine::orchestrate::others
