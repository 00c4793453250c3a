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
#include "lumra/engine/listen/check.hpp"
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
  // The lines at the front that have waited more than a minute.
  std::vector<HeldLine> take_waited(base::Instant now);
  std::size_t size() const { return lines_.size(); }

 private:
  std::deque<HeldLine> lines_;
};

void release_lines(Speech& speech, std::vector<HeldLine> lines, const base::Clock& clock);
// With the other side's check: a line it claims goes out as the other side's, a line in
// none of the session's languages is dropped.
void release_lines(Speech& speech, std::vector<HeldLine> lines, const base::Clock& clock,
                   check::Reverse* reverse, const core::PairPack& pair, bool& ended);

// The pack and routing a line of the other side in `language` goes out with.
struct OtherRoute {
  core::PairPack pack;
  spoken::Routing routing = spoken::Routing::Other;
};
OtherRoute route_to_other_side(const check::Reverse& reverse, std::string_view language);

// The other side's line as one recognition gave it; none when it gave nothing.
void heard_back_as(Speech& speech, const core::PairPack& pack, spoken::Routing routing,
                   std::string_view language,
                   const std::optional<std::expected<asr::Transcript, asr::Error>>& result,
                   std::span<const float> audio, std::uint64_t start, base::Instant at, bool& ended,
                   check::Reverse* reverse = nullptr);
// The other side's line heard by the loop: recognised again in its own language.
void heard_back(Speech& speech, check::Reverse& reverse, std::string_view language,
                std::span<const float> audio, std::uint64_t start, base::Instant at, bool& ended);

// A line waiting for the check worker's verdict.
struct DeferredLine {
  HeldLine line;
  std::uint64_t ticket = 0;
  bool guessed = false;
};
using DeferredLines = std::deque<DeferredLine>;

void defer_line(Speech& speech, check::Reverse& reverse, DeferredLines& queue, HeldLine line,
                float threshold);
// Settles the checks that are done; `finish` works through everything still queued.
void release_deferred(Speech& speech, check::Reverse& reverse, DeferredLines& queue, bool finish,
                      const core::PairPack& pair, const base::Clock& clock, bool& ended);

// While the check recogniser loads: should this line wait for it?
bool waits_for_check(const std::optional<core::CheckPair>& check,
                     const core::Accelerator& accelerator, const std::vector<asr::Token>& tokens,
                     std::size_t samples);
bool hidden_while_heard(const std::vector<asr::Token>& tokens, std::string_view language);
bool drops_while_loading(const std::vector<asr::Token>& tokens, std::string_view language,
                         std::size_t samples);

// What the cloud named, when no check listens for another language.
struct Named {
  std::string language;
  core::PairPack pack;
  spoken::Routing routing = spoken::Routing::Other;
};
std::optional<Named> cloud_named(const std::optional<std::string>& cloud_language,
                                 std::string_view main_language);
// With the check or the pack chosen for it: the other side's language the cloud named.
std::optional<Named> cloud_named(const check::Reverse* reverse,
                                 const std::optional<core::CheckPair>& own,
                                 const std::vector<core::PairPack>& packs,
                                 const std::optional<std::string>& cloud_language,
                                 std::string_view main_language);

// A sentence the cloud placed on the other side.
void heard_from_cloud(Speech& speech, check::Reverse* reverse, DeferredLines& queue,
                      const Named& named, const asr::Transcript& cloud,
                      std::span<const float> audio, std::uint64_t start, base::Instant at,
                      bool& ended);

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
