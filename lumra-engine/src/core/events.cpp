#include "lumra/engine/core/events.hpp"

#include <array>

namespace lumra::engine::core {

namespace {

constexpr std::array<std::string_view, 35> kNoticeCodes = {"accelerator-unavailable",
                                                           "recognition-on",
                                                           "recognition-slow",
                                                           "recognition-on-cpu",
                                                           "speakers-unavailable",
                                                           "separation-off",
                                                           "recognition-skipped",
                                                           "recognition-in-cloud",
                                                           "recognition-on-device",
                                                           "recognition-reloaded",
                                                           "recognizer-replaced",
                                                           "audio-dropped",
                                                           "notes-loading",
                                                           "notes-ready",
                                                           "notes-unavailable",
                                                           "translation-warming",
                                                           "translation-ready",
                                                           "translation-restarting",
                                                           "translation-restored",
                                                           "translation-unavailable",
                                                           "cloud-unavailable",
                                                           "cloud-unreachable",
                                                           "cloud-fallback",
                                                           "cloud-restored",
                                                           "pack-on",
                                                           "language-detected",
                                                           "reverse-unheard",
                                                           "other-language",
                                                           "translation-speed",
                                                           "falling-behind",
                                                           "caught-up",
                                                           "drafts-back",
                                                           "app-audio",
                                                           "own-playback",
                                                           "no-sound"};
static_assert(std::variant_size_v<Notice> == kNoticeCodes.size());

constexpr std::array<std::string_view, 22> kEventKinds = {"state",
                                                          "partial",
                                                          "draft",
                                                          "line",
                                                          "also",
                                                          "speaker-name",
                                                          "labelled",
                                                          "discard",
                                                          "heard",
                                                          "music",
                                                          "name-called",
                                                          "recall",
                                                          "answer",
                                                          "notes",
                                                          "notes",
                                                          "notes-translated",
                                                          "slide",
                                                          "reply",
                                                          "not-retranslated",
                                                          "notice",
                                                          "timing",
                                                          "finished"};
static_assert(std::variant_size_v<Event> == kEventKinds.size());

}  // namespace

std::string_view state_text(SessionState::Kind kind) {
  static constexpr std::array<std::string_view, 6> texts = {"loading",    "listening", "waiting",
                                                            "permission", "paused",    "failed"};
  return texts[static_cast<std::size_t>(kind)];
}

std::string_view reason_text(Fallback::Reason reason) {
  static constexpr std::array<std::string_view, 7> texts = {
      "not-built",   "cannot-load",       "gpu-chosen",       "in-app-off",
      "lumra-model", "stopped-answering", "crashed-last-time"};
  return texts[static_cast<std::size_t>(reason)];
}

std::string_view code(const Notice& notice) { return kNoticeCodes[notice.index()]; }

std::string_view kind(const Event& event) { return kEventKinds[event.index()]; }

}  // namespace lumra::engine::core
