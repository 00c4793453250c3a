#include "myspeech/events.hpp"

#include <array>
#include <string_view>

#include "host/json.hpp"
#include "lumra/base/text.hpp"
#include "lumra/engine/listen/spoken.hpp"

namespace lumra::myspeech {
namespace {

constexpr std::array<std::string_view, 14> kNotices = {"accelerator-unavailable",
                                                       "recognition-slow",
                                                       "recognition-on-cpu",
                                                       "recognition-reloaded",
                                                       "recognizer-replaced",
                                                       "translation-warming",
                                                       "translation-ready",
                                                       "translation-restarting",
                                                       "translation-restored",
                                                       "translation-unavailable",
                                                       "other-language",
                                                       "falling-behind",
                                                       "caught-up",
                                                       "drafts-back"};

std::string trimmed_at(const Json& value, const char* key) {
  auto at = value.find(key);
  if (at == value.end() || !at->is_string()) return {};
  return std::string(base::text::trim(at->get<std::string>()));
}

}  // namespace

std::optional<Json> window_json(Json event) {
  const auto kind = host::text_at(event, "kind");
  if (!kind) return std::nullopt;
  if (*kind == "state" || *kind == "discard" || *kind == "not-retranslated") return event;
  if (*kind == "partial" || *kind == "draft" || *kind == "line") {
    event["mine"] = true;
    return event;
  }
  if (*kind == "notice") {
    const auto code = host::text_at(event, "notice");
    if (code && std::ranges::find(kNotices, *code) != kNotices.end()) return event;
  }
  return std::nullopt;
}

std::optional<Json> for_window(const engine::core::Event& event) {
  return window_json(host::to_json(event));
}

std::optional<Json> my_line(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto kind = host::text_at(value, "kind");
  const auto id = host::id_at(value, "id");
  if (!kind || !id) return std::nullopt;
  if (*kind == "discard") return Json{{"kind", "discard"}, {"id", *id}};
  if (*kind != "line" && *kind != "partial" && *kind != "draft") return std::nullopt;
  // Translated again or refined, the line is not the user's speech once more.
  if (const auto via = host::text_at(value, "via"); via == "retranslated" || via == "refined")
    return std::nullopt;
  std::string said = trimmed_at(value, "source");
  if (std::string tail = trimmed_at(value, "tail"); !tail.empty())
    said += (said.empty() ? "" : " ") + tail;
  if (*kind == "line" && said.empty()) return std::nullopt;
  return Json{{"kind", *kind}, {"id", *id}, {"said", said}, {"mine", true}};
}

PairPack Reply::pack() const {
  if (auto held = pack_.lock(); held && **held) return ***held;
  return *engine::core::pack("ko-en");
}

bool Reply::heard(const PairPack& heard) {
  auto wanted = engine::listen::spoken::pack_for_reply("ko", {heard.source, heard.target});
  if (!wanted) return false;
  auto held = pack_.lock();
  if (!held || (**held && (**held)->name == wanted->name)) return false;
  **held = std::move(*wanted);
  return true;
}

}  // namespace lumra::myspeech
