#pragma once

// The caption or translation thread's view of speakers: labels for finished lines from
// the speaker thread's answers, labels changed later, merges, and names.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumra/base/channel.hpp"
#include "lumra/base/clock.hpp"
#include "lumra/engine/notes/notebook.hpp"
#include "lumra/engine/notes/voices.hpp"

namespace lumra::engine::notes {

inline constexpr std::string_view kNamesSystem =
    "You read one utterance from a single speaker in a meeting. If the speaker states THEIR OWN "
    "name (e.g. \"I'm Kovet\", \"my name is Mirel\", \"Betram here\"), return it. Ignore names "
    "of other people, people being addressed, and phrases like \"I'm sure\". Answer JSON only: "
    "{\"name\": \"Kovet\"} or {\"name\": null}.";
inline constexpr std::uint32_t kNameTokens = 40;

class SpeakerBook {
 public:
  struct Resolved {
    std::uint64_t line = 0;
    Label label = 0;
    std::string text;
    bool operator==(const Resolved&) const = default;
  };
  using Relabels = std::vector<std::pair<std::uint64_t, Label>>;

  SpeakerBook(std::optional<base::Receiver<Said>> said, bool consented, bool take_names,
              const base::Clock& clock = base::real_clock());

  // Waits at most 500 ms for the line's answer.
  std::optional<Label> speaker_of(std::uint64_t line);
  // Reads answers for at most `wait`, filing them for `speaker_of`.
  void read_answers(base::Duration wait);
  // Reads answers until `line`'s is filed or `deadline` passes.
  void read_answers(std::uint64_t line, base::Instant deadline);
  // The label `speaker_of` would give from what is filed now, leaving it filed.
  std::optional<Label> filed(std::uint64_t line) const;
  void unlabelled(std::uint64_t line, bool has_label, std::string_view text);
  std::pair<Relabels, std::vector<Resolved>> labelled(std::uint64_t line);
  std::vector<std::pair<Label, Label>> take_merges() { return std::exchange(merges_, {}); }
  void name(Label label, std::optional<std::string> name);
  std::string label(Label label) const;
  void set_consent(bool voices, bool names);
  std::optional<std::string> suggestion(TranslatorCore* translator, std::string_view glossary,
                                        bool has_label, Label label, std::string_view text);

 private:
  void file(Said said);
  // Reads until `line` is answered or the deadline passes.
  void read_until(std::optional<std::uint64_t> line, base::Instant deadline);

  std::optional<base::Receiver<Said>> said_;
  std::map<std::uint64_t, std::optional<Label>> answers_;
  std::map<std::uint64_t, Label> relabels_;
  std::vector<std::pair<Label, Label>> merges_;
  std::vector<std::pair<Label, std::string>> names_;
  std::set<Label> named_;
  std::vector<std::pair<std::uint64_t, std::string>> intros_;
  bool consent_ = false;
  const base::Clock* clock_;
};

}  // namespace lumra::engine::notes
