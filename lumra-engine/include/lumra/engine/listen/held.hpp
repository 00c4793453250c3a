#pragma once

// Finished lines that do not go out at once: held while a check is pending, released
// in order later; and the tests that drop a line before it goes out.

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/asr/transcript.hpp"
#include "lumra/base/clock.hpp"
#include "lumra/engine/core/one_microphone.hpp"
#include "lumra/engine/listen/speech.hpp"
#include "lumra/engine/listen/spoken.hpp"

namespace lumra::engine::listen {

struct HeldLine {
  std::string text;
  std::vector<std::string> unsure;
  std::vector<float> audio;
  std::vector<asr::Token> tokens;
  std::string language;
  base::Instant ready;
  spoken::Languages languages;
  std::uint64_t start = 0;
  spoken::Routing routing = spoken::Routing::Forward;

  void go_on(Speech& speech) &&;
};

class HeldLines {
 public:
  static constexpr std::size_t kKept = 6;
  // The lines pushed out, oldest first.
  [[nodiscard]] std::vector<HeldLine> hold(HeldLine line);
  std::vector<HeldLine> take_all();
  std::size_t size() const { return lines_.size(); }

 private:
  std::deque<HeldLine> lines_;
};

void release_lines(Speech& speech, std::vector<HeldLine> lines, const base::Clock& clock);

// The other side's line as one recognition gave it; none when it gave nothing.
void heard_back_as(Speech& speech, const core::PairPack& pack, spoken::Routing routing,
                   std::string_view language,
                   const std::optional<std::expected<asr::Transcript, asr::Error>>& result,
                   std::span<const float> audio, std::uint64_t start, base::Instant at,
                   bool& ended);

// What the cloud named, when no check listens for another language.
struct Named {
  std::string language;
  core::PairPack pack;
  spoken::Routing routing = spoken::Routing::Other;
};
std::optional<Named> cloud_named(const std::optional<std::string>& cloud_language,
                                 std::string_view main_language);

bool hears_back(bool viewing, const std::optional<core::SharedMicrophone>& microphone);
bool nothing_said(std::string_view text, std::string_view language);
void drop_cut_tail(asr::Transcript& transcript, const std::optional<std::string>& previous,
                   bool streams);

// Does the feature that borrowed the microphone claim the open unit?
class OpenCheck {
 public:
  bool check(const std::optional<core::SharedMicrophone>& microphone,
             std::span<const float> audio, std::uint64_t start, std::string_view language);
  std::optional<std::uint64_t> start;
  std::uint64_t length = 0;
  std::optional<std::uint8_t> verdict;
};

}  // namespace lumra::engine::listen
