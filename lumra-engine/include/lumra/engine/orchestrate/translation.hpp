#pragma once

// The translation thread of a live session: it takes the session's queue, owns the
// translator once it is handed over, translates finished lines one per turn (drafts
// first), keeps the server healthy and pace in check, and answers the session's
// controls. Everything it makes goes out on the event queue.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumra/base/channel.hpp"
#include "lumra/base/clock.hpp"
#include "lumra/engine/core/messages.hpp"
#include "lumra/engine/core/services.hpp"
#include "lumra/engine/notes/notebook.hpp"
#include "lumra/engine/notes/so_far.hpp"
#include "lumra/engine/orchestrate/kept.hpp"
#include "lumra/engine/orchestrate/pace.hpp"
#include "lumra/engine/orchestrate/refine.hpp"
#include "lumra/engine/orchestrate/retranslate.hpp"
#include "lumra/engine/orchestrate/server.hpp"
#include "lumra/translate/terms/jargon.hpp"
#include "lumra/translate/terms/pack.hpp"
#include "lumra/translate/terms/watch.hpp"
#include "lumra/translate/translator/translator.hpp"

namespace lumra::engine::orchestrate {

namespace finishing {
class Book;
}

using Translator = tr::Translator<std::shared_ptr<Backend>>;
using StrongerModel = retranslate::StrongerModelOf<Translator>;

// The started translator as the session loader hands it over.
struct Loaded final : core::LoadedTranslator {
  std::unique_ptr<Translator> translator;
};

// A finished line as the thread remembers it for recalls and replies.
struct Recent {
  std::string source;
  std::string translation;
  base::Instant heard;
  std::uint64_t id = 0;
};

struct NoteLine {
  std::string source, translation;
  std::optional<std::string> speaker;
  std::uint64_t id = 0;
};

struct Question {
  std::string text;
  std::uint64_t id = 0;
  std::uint32_t tries = 0;
  // When it arrived; a question put in place without it counts from the thread's first look.
  std::optional<base::Instant> since;
};

// The thread's lasting state: what must outlive the translator's arrival and what
// recalls, replies, questions and retranslations look back at.
struct Memory {
  // The live notes this thread keeps; absent when the session takes no notes.
  std::optional<notes::Notebook> notebook;
  // Where the notebook and the transcript go when the thread ends, for the meeting's next run.
  std::optional<notes::so_far::MeetingSoFar> so_far;
  std::vector<translate::terms::Pack> packs;
  translate::terms::PackWatch watch;
  std::string user_glossary;
  std::string team_glossary;
  std::vector<translate::terms::Entry> material;
  std::vector<translate::terms::Entry> screen;
  std::vector<std::string> my_names;
  std::deque<Recent> recent;
  std::deque<NoteLine> transcript;
  std::optional<Question> question;
  KeptRef kept;
  // The session's jargon finder; none finds nothing.
  std::shared_ptr<const translate::terms::jargon::Jargon> jargon;
  // Refines lines translated on the device; disabled unless a device model runs.
  refine::OnDevice refiner;
  std::shared_ptr<std::atomic<std::uint8_t>> viewing;
  bool condensed = false;
  std::optional<bool> polite;

  bool is_viewing() const { return viewing && viewing->load(std::memory_order_relaxed) != 0; }
};

struct TranslationArgs {
  base::Receiver<core::ToTranslator> queue;
  std::optional<base::Receiver<core::Said>> said;
  bool consented = false;
  Memory memory;
  Pace pace;
  core::EventSender events;
  core::Flag stop;
  // The session's pair; the translator switches with `Pack` messages.
  tr::PairPack pair;
  // How the server is started again after it failed, and where its stopper goes.
  Starter starter;
  std::shared_ptr<core::StopperSlot> stoppers = std::make_shared<core::StopperSlot>();
  core::ClockRef clock;
  // Asked for name suggestions and changed labels; without one neither is made.
  std::shared_ptr<finishing::Book> book;
  // Which stronger model may translate a kept line again; empty: none.
  StrongerModel stronger;
};

// The thread body; returns when the queue closes, the session stops, or an event cannot be
// sent where that ends it. After the final notes it answers only questions (the end card's).
void translate(TranslationArgs args);

// Texts the thread shows instead of a translation.
inline constexpr std::string_view kSkipped = "translation fell behind; skipped";
inline constexpr std::string_view kRestarting = "translation is restarting";
inline constexpr std::string_view kStillLoading = retranslate::kStillLoading;

}  // namespace lumra::engine::orchestrate
