#include "nearby/board.hpp"

#include "lumra/base/text.hpp"
#include "lumra/translate/translator/draft.hpp"

namespace lumra::nearby {
namespace {

using translate::translator::DraftMask;

Json caption_json(const Caption& c) {
  return Json{{"id", c.id}, {"lang", c.lang}, {"text", c.text}};
}

bool replaces(const Json& event) {
  std::string via = text_at(event, "via");
  return via == "refined" || via == "retranslated";
}

}  // namespace

std::optional<std::uint64_t> whole_id(const Json& event) {
  auto it = event.find("id");
  if (it == event.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
  return std::nullopt;
}

std::uint64_t event_id(const Json& event) { return whole_id(event).value_or(0); }

std::string text_at(const Json& event, const char* key) {
  auto it = event.find(key);
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string lang_at(const Json& event, const char* which) {
  auto it = event.find("lang");
  if (it == event.end() || !it->is_object()) return {};
  return text_at(*it, which);
}

void Board::apply(const Json& event) {
  const std::string kind = text_at(event, "kind");
  const std::uint64_t id = event_id(event);
  if (kind == "draft") {
    if (!lines.empty() && lines.back().id >= id) return;
    std::size_t hidden = 0;
    if (auto it = event.find("masked");
        it != event.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      hidden = it->get<std::size_t>();
    }
    const bool chars = text_at(event, "masked_unit") == "chars";
    DraftMask mask = chars ? DraftMask::chars(hidden) : DraftMask::words(hidden);
    std::string visible = mask.visible(text_at(event, "target"));
    if (visible.empty()) return;
    draft = Caption{std::move(visible), lang_at(event, "target"), id};
    ++rev;
  } else if (kind == "state") {
    if (!draft) return;
    draft.reset();
    ++rev;
  } else if (kind == "line") {
    std::string text(base::text::trim(text_at(event, "target")));
    std::string lang = lang_at(event, "target");
    if (text.empty()) {
      text = std::string(base::text::trim(text_at(event, "source")));
      lang = lang_at(event, "source");
    }
    if (text.empty()) return;
    if (replaces(event)) {
      for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->id != id) continue;
        it->text = std::move(text);
        it->lang = std::move(lang);
        ++rev;
        return;
      }
      return;
    }
    lines.push_back({std::move(text), std::move(lang), id});
    while (lines.size() > kLines) lines.pop_front();
    if (draft && draft->id <= id) draft.reset();
    ++rev;
  } else if (kind == "discard") {
    if (!draft || draft->id != id) return;
    draft.reset();
    ++rev;
  }
}

Json Board::answer(std::optional<std::uint64_t> page_rev, bool server,
                   const CaptionLook& look) const {
  Json out = {{"rev", rev}};
  if (page_rev != rev) {
    Json list = Json::array();
    for (const Caption& c : lines) list.push_back(caption_json(c));
    out["lines"] = std::move(list);
    out["draft"] = draft ? caption_json(*draft) : Json(nullptr);
  }
  out["server"] = server;
  out["look"] = look_json(look);
  return out;
}

CaptionLook default_look() { return {"default", "normal", "auto", "system"}; }

Json look_json(const CaptionLook& look) {
  return Json{{"contrast", look.contrast},
              {"font", look.font},
              {"spacing", look.spacing},
              {"theme", look.theme}};
}

}  // namespace lumra::nearby
