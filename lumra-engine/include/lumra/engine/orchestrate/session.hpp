#pragma once

// The translation side's part of a live session: the translator started beside the
// recognisers on the shared local model server, and the translation and caption thread
// bodies, put into the session core's services.

#include <memory>

#include "lumra/engine/core/config.hpp"
#include "lumra/engine/core/services.hpp"
#include "lumra/engine/orchestrate/server.hpp"
#include "lumra/engine/orchestrate/translation.hpp"
#include "lumra/llama/hub.hpp"
#include "lumra/translate/translator/outside.hpp"

namespace lumra::engine::orchestrate {

// The platform's outside translator, as the application hands it to a session.
struct OutsideEngines final : core::SystemEngines {
  std::shared_ptr<translate::translator::SystemTranslate> translator;
};

// A shared llama server as the translation thread's server.
ServerBox llama_server(llama::SharedServer server, llama::ServerConfig config);

llama::ServerConfig llama_config(const core::ServerConfig& server);

// Starts the session's server and its translator, cloud-first as the settings say; the
// text of the failure otherwise (`stopped` set when the stop flag ended the start).
[[nodiscard]] std::expected<std::unique_ptr<Translator>, StartFailure> start_translator(
    const core::EngineConfig& config, const core::Flag& stop,
    const core::EventSender& events = {});

// The translation thread's arguments from the session core's record.
TranslationArgs translation_args(core::TranslationThread& thread, core::ClockRef clock);

// Fills the load, translation and caption services that are still empty.
void fill(core::Services& services);

}  // namespace lumra::engine::orchestrate
