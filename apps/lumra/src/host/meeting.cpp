#include "host/meeting.hpp"

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "host/json.hpp"
#include "settings/queries.hpp"

namespace lumra::host {
namespace {

using namespace std::chrono_literals;

// The card window's answer, which may come on any thread.
struct Answer {
  std::mutex mu;  // guards shown; cv waits on it
  std::condition_variable cv;
  std::optional<bool> shown;
};

// Waits for the card window in slices, so that a retired run never holds up a thread
// that joins it while the window thread is the one that would answer.
bool card_shown(const Neighbours& n, EndCard card, const std::function<bool()>& give_up,
                const base::Clock& clock) {
  auto answer = std::make_shared<Answer>();
  Flag given_up = std::make_shared<std::atomic<bool>>(false);
  card.given_up = given_up;
  n.card->open(std::move(card), [answer](bool shown) {
    {
      std::lock_guard lk(answer->mu);
      answer->shown = shown;
    }
    answer->cv.notify_all();
  });
  std::unique_lock lk(answer->mu);
  while (!answer->shown) {
    if (give_up()) {
      given_up->store(true);
      return false;
    }
    clock.wait_until(lk, answer->cv, clock.now() + 150ms,
                     [&] { return answer->shown.has_value(); });
  }
  return *answer->shown;
}

}  // namespace

MeetingOn MeetingOn::make() {
  auto zero = [] { return std::make_shared<std::atomic<std::uint64_t>>(0); };
  return {zero(), zero(), zero(), std::make_shared<engine::core::SoFarSlot>(), zero(), zero()};
}

std::uint64_t MeetingOn::begin_lines() const {
  if (making->fetch_add(1) == 0) return next_line->load();
  // The run still finishing numbers its last lines below this one's first.
  std::uint64_t seen = next_line->load();
  std::uint64_t first;
  do {
    first = seen > std::numeric_limits<std::uint64_t>::max() - kHandoverLines
                ? seen
                : seen + kHandoverLines;
  } while (!next_line->compare_exchange_weak(seen, first));
  return first;
}

void MeetingOn::end_lines() const {
  std::uint64_t runs = making->load();
  while (runs > 0 && !making->compare_exchange_weak(runs, runs - 1)) {
  }
}

void MeetingOn::saw(const Json& object) const {
  auto kind = text_at(object, "kind");
  if (kind != "line" && kind != "draft" && kind != "partial" && kind != "discard") return;
  auto id = id_at(object, "id");
  if (!id) return;
  std::uint64_t after = *id == std::numeric_limits<std::uint64_t>::max() ? *id : *id + 1;
  std::uint64_t seen = next_line->load();
  while (seen < after && !next_line->compare_exchange_weak(seen, after)) {
  }
}

std::uint64_t MeetingOn::heard_since(std::uint64_t now) const {
  std::uint64_t expected = 0;
  heard->compare_exchange_strong(expected, now);
  return heard->load();
}

void MeetingOn::clear_so_far() const {
  std::lock_guard lk(so_far->mutex);
  so_far->kept.reset();
}

std::optional<Json> card_notes(std::optional<Json> notes, bool final, bool notes_taken) {
  if (notes_taken) {
    if (!notes) return std::nullopt;
    if (final) (*notes)["final"] = true;
    return notes;
  }
  Json out = notes ? std::move(*notes) : Json::object();
  if (final) out["final"] = true;
  out["off"] = true;
  return out;
}

void cite(const CardSlot& slot, Json& answer) {
  if (text_at(answer, "outcome") != "found") return;
  auto card = slot->lock();
  if (!card || !**card) return;
  Json quotes = Json::array();
  auto lines = answer.find("lines");
  if (lines != answer.end() && lines->is_array()) {
    for (const auto& id : *lines) {
      auto n = as_id(id);
      if (!n) continue;
      auto it = (**card)->lines.find(*n);
      if (it != (**card)->lines.end()) quotes.push_back(it->second);
    }
  }
  answer["quotes"] = std::move(quotes);
}

std::optional<Lines> end_meeting(const Neighbours& n, const MeetingEnd& end,
                                 const std::function<bool()>& give_up, const base::Clock& clock) {
  auto s = n.settings->settings();
  std::optional<Lines> lines;
  bool shown = false;
  if (end.ended) {
    EndCard card;
    card.saving = n.meetings->notes_saving_on();
    if (end.notes) card.translation = n.meetings->notes_translation_for(*end.notes);
    card.ask =
        end.ask && !settings::viewing(s) && (s.caption_language != "same" || settings::talk(s));
    card.marks = n.meetings->kept_marks();
    card.notes = end.notes;
    card.languages = pair_json(s);
    card.started = end.started;
    bool ask = card.ask;
    shown = card_shown(n, std::move(card), give_up, clock);
    if (shown && ask) lines = n.meetings->notes_lines();
  }
  // Stopped while its notes were made, or nothing to show after all.
  if (!shown && !end.continues) n.card->unmade(end.started);
  if (!end.continues) {
    n.meetings->notes_end();
    // A meeting that goes on writes on into the same subtitle session.
    n.viewing->subtitles_end();
  }
  if (end.ended) n.context->material_meeting_ended();
  return lines;
}

}  // namespace lumra::host
