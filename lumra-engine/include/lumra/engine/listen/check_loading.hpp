#pragma once

// Loading the other side's check recogniser on a thread of its own while the listening
// loop already runs, reusing the recogniser kept from the last session.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "lumra/base/channel.hpp"
#include "lumra/engine/core/config.hpp"
#include "lumra/engine/core/events.hpp"
#include "lumra/engine/core/family.hpp"
#include "lumra/engine/core/kept.hpp"
#include "lumra/engine/core/messages.hpp"
#include "lumra/engine/core/one_microphone.hpp"
#include "lumra/engine/core/services.hpp"
#include "lumra/engine/listen/check.hpp"

namespace lumra::engine::listen::check {

// Why the other side cannot be heard, as the notice carries it.
using Unheard = core::notice::Unheard;

CheckKind kind_of(const core::CheckPair& choice);

struct LoadInputs {
  std::optional<core::ReverseSpeech> speech;
  std::optional<core::CheckPair> choice;
  bool wanted = false;  // the main recogniser is not a Whisper one
  core::Accelerator accelerator;
  core::EventSender events;
  // The application's switch of `Turns`: the other side speaks now.
  std::shared_ptr<std::atomic<bool>> turns;
  std::shared_ptr<core::Families> families = core::standard_families();
  std::shared_ptr<core::kept::Kept> kept;
  core::ClockRef clock = core::real_clock_ref();
  // Withdrawn from the shared Whisper pool once the load is over.
  std::shared_ptr<core::ExpectedWhisper> expected;
  // The session's accelerator, when it may differ from the check's.
  std::optional<core::Accelerator> session;
  // The shared microphone's Whisper pool, when the session has a shared microphone.
  std::shared_ptr<core::one_whisper::Pool> pool;
};

// The recogniser to use once it was offered to the pool, if there is one.
core::RecognizerBox offered(core::one_whisper::Pool* pool, const core::kept::Key& key,
                            core::RecognizerBox recognizer);

// CPU threads for a check recogniser beside a GPU session.
std::size_t cpu_threads(std::size_t parallelism);

// The loading itself, on the calling thread.
std::unique_ptr<Reverse> load_sharing(const LoadInputs& in, std::optional<core::kept::Ticket> ticket);

namespace loading {
struct Waiting {
  base::Receiver<std::unique_ptr<Reverse>> receiver;
  core::Accelerator accelerator;
  std::jthread loader;  // joined when the wait is given up
};
struct Ready {
  std::unique_ptr<Reverse> reverse;
};
struct Later {
  core::Accelerator accelerator;
};
struct Nothing {};
}  // namespace loading
using Loading = std::variant<loading::Waiting, loading::Ready, loading::Later, loading::Nothing>;

Loading load_apart(LoadInputs in);

// Loads ahead of a session and lets the recogniser go to the kept slot.
void prepare(const LoadInputs& in, core::kept::Ticket ticket);

// The core's records turned into the loader's inputs and back.
LoadInputs inputs_for(core::ReverseStart start, const core::Services& services);
LoadInputs inputs_for(core::ReversePrepare prepare, const core::Services& services);
core::OtherSide other_side(Loading loading);
Loading loading_of(core::OtherSide other);

// The core's `reverse_load_apart` and `reverse_prepare` on these loaders; `services` is
// read when a load starts.
std::function<core::OtherSide(core::ReverseStart)> load_service(
    std::function<std::shared_ptr<const core::Services>()> services);
std::function<void(core::ReversePrepare)> prepare_service(
    std::function<std::shared_ptr<const core::Services>()> services);

}  // namespace lumra::engine::listen::check
