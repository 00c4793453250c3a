#include "meeting/ended.hpp"

#include "lumra/base/text.hpp"
#include "meeting/notes_file.hpp"

namespace lumra::meeting {

bool notes_to_show(const Json& notes) {
  if (!notes.is_object()) return false;
  auto summary = notes.find("summary");
  if (summary != notes.end() && summary->is_object()) {
    auto text = summary->find("text");
    if (text != summary->end() && text->is_string() &&
        !base::text::trim(text->get<std::string>()).empty())
      return true;
  }
  for (const char* key : {"decisions", "actions"}) {
    auto it = notes.find(key);
    if (it != notes.end() && it->is_array() && !it->empty()) return true;
  }
  return false;
}

std::optional<Json> card(const std::optional<Json>& notes, const Json& kept_marks,
                         const std::optional<Json>& translation, std::uint64_t started, bool saved,
                         std::size_t lines, std::uint64_t now) {
  const bool showing = notes && notes_to_show(*notes);
  const bool marks = kept_marks.is_array() && !kept_marks.empty();
  if (!showing && !marks && lines == 0) return std::nullopt;
  Json shown = empty_notes();
  Json why = nullptr;
  if (showing) {
    shown = *notes;
    for (const char* key : {"kind", "final", "off"}) shown.erase(key);
  } else if (notes && notes->is_object() && notes->value("off", Json()) == true) {
    why = "off";
  } else if (notes && notes->is_object() && notes->value("final", Json()) == true) {
    why = "little";
  } else {
    why = "late";
  }
  return Json{{"started", started},
              {"ended", now},
              {"saved", saved},
              {"notes", std::move(shown)},
              {"no_notes", std::move(why)},
              {"marks", marks ? kept_marks : Json::array()},
              {"translation", translation ? *translation : Json(nullptr)}};
}

std::optional<Json> Ended::get() const {
  std::lock_guard lock(mutex_);
  return card_;
}

void Ended::set(std::optional<Json> card) {
  std::lock_guard lock(mutex_);
  card_ = std::move(card);
}

bool Ended::clear_sample() {
  std::lock_guard lock(mutex_);
  if (!card_ || card_->value("sample", false) != true) return false;
  card_.reset();
  return true;
}

bool Ended::making(std::uint64_t started, std::uint64_t now) {
  std::lock_guard lock(mutex_);
  if (!card_ || card_->value("started", Json()) == Json(started)) return false;
  card_ = Json{{"started", started}, {"ended", now}, {"making", true}, {"ask", false}};
  return true;
}

bool Ended::unmade(std::uint64_t started) {
  std::lock_guard lock(mutex_);
  if (!card_ || card_->value("making", false) != true ||
      card_->value("started", Json()) != Json(started))
    return false;
  card_.reset();
  return true;
}

bool Ended::close_ask(std::uint64_t started) {
  std::lock_guard lock(mutex_);
  if (!card_ || card_->value("started", Json()) != Json(started)) return false;
  (*card_)["ask"] = false;
  return true;
}

}  // namespace lumra::meeting
