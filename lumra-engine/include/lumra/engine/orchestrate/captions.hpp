#pragma once

// The caption thread of a session that loads no translation model: each heard line is
// shown as heard (same-language captions) or translated by the platform's outside
// translator, with the same events the translation thread sends. Requests that need a
// translation model get a fixed refusal.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumra/base/channel.hpp"
#include "lumra/engine/core/messages.hpp"
#include "lumra/engine/core/services.hpp"
#include "lumra/engine/notes/thread.hpp"
#include "lumra/engine/orchestrate/kept.hpp"
#include "lumra/engine/orchestrate/others.hpp"
#include "lumra/engine/orchestrate/refine.hpp"
#include "lumra/translate/translator/outside.hpp"
#include "lumra/translate/translator/pairs.hpp"

namespace lumra::engine::orchestrate {

struct CaptionArgs {
  base::Receiver<core::ToTranslator> queue;
  std::optional<base::Receiver<core::Said>> said;
  bool consented = false;  // both consent flags: speaker names are kept
  core::EventSender events;
  core::Flag stop;
  core::ClockRef clock;
  translate::translator::PairPack pair;
  // Absent: same-language captions.
  std::shared_ptr<translate::translator::SystemTranslate> outside;
  std::string glossary;
  std::string team_glossary;
  std::vector<std::string> my_names;
  std::shared_ptr<std::atomic<std::uint8_t>> viewing;
  // The session's jargon finder; without one lines carry no jargon hits.
  JargonRef jargon;
  KeptRef kept;
  // Same-language captions whose other side's lines are translated: starts that thread.
  others::OthersStarter others;
  bool condensed = false;
  // Refines the outside translator's lines; disabled unless a device model runs.
  refine::OnDevice refiner;
  // Starts the notes thread on the first take-notes request; absent when notes are off.
  std::optional<notes::NotesStarter> notes_starter;
};

void transcribe(CaptionArgs args);

inline constexpr std::string_view kNoModel = "same-language captions load no translation model";

}  // namespace lumra::engine::orchestrate
