#pragma once

// The translation side's part of a live session: the translator started beside the
// recognisers on the shared local model server, and the translation and caption thread
// bodies, put into the session core's services.

#include <memory>

#include "lumra/engine/core/config.hpp"
#include "lumra/engine/core/services.hpp"
#include "lumra/engine/notes/so_far.hpp"
#include "lumra/engine/notes/thread.hpp"
#include "lumra/engine/notes/voices.hpp"
#include "lumra/engine/orchestrate/server.hpp"
#include "lumra/engine/orchestrate/translation.hpp"
#include "lumra/llama/hub.hpp"
#include "lumra/translate/translator/outside.hpp"

namespace lumra::engine::orchestrate {

// The platform's outside translator, as the application hands it to a session.
struct OutsideEngines final : core::SystemEngines {
  std::shared_ptr<translate::translator::SystemTranslate> translator;
};

// One meeting's memory between runs, as the session's configuration carries it.
struct SoFar final : core::MeetingSoFar {
  explicit SoFar(notes::so_far::MeetingSoFar m) : memory(std::move(m)) {}
  notes::so_far::MeetingSoFar memory;
};

// Loads the notes model of a caption session: the local model over the reverse pair,
// never the cloud; its server's stopper goes into `stoppers`.
notes::ModelLoader notes_loader(const core::EngineConfig& config, core::Flag stop,
                                std::shared_ptr<core::StopperSlot> stoppers);

// The speaker thread's body over the speaker model `load` gives.
void run_speakers(core::SpeakerThread& thread, notes::VoiceLoader load,
                  const base::Clock& clock = base::real_clock());

// A shared llama server as the translation thread's server.
ServerBox llama_server(llama::SharedServer server, llama::ServerConfig config);

llama::ServerConfig llama_config(const core::ServerConfig& server);
// A configuration's term packs as the translator's glossary takes them.
std::vector<translate::terms::Pack> packs_of(const std::vector<core::Pack>& packs);

// Starts the session's server and its translator, cloud-first as the settings say; the
// text of the failure otherwise (`stopped` set when the stop flag ended the start).
[[nodiscard]] std::expected<std::unique_ptr<Translator>, Error> start_translator(
    const core::EngineConfig& config, const core::Flag& stop, const core::EventSender& events = {});

// The translation thread's arguments from the session core's record.
TranslationArgs translation_args(core::TranslationThread& thread, core::ClockRef clock);

// The notes model of a caption session whose lines the outside translator translates:
// the device's model over the pair reversed.
notes::ModelLoader device_notes_loader(const core::EngineConfig& config, refine::DeviceModel model);

// Fills the load, translation and caption services that are still empty.
void fill(core::Services& services);

}  // namespace lumra::engine::orchestrate
