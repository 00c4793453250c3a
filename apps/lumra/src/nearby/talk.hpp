#pragma once

// A talk shared with listeners: its caption languages, the caption stage the engine's
// events keep, the listeners with their hands, the spoken clips, the answers of the talk
// routes, and the summary of the listeners that goes to the desktop.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumra/base/clock.hpp"
#include "lumra/base/json.hpp"
#include "lumra/base/poisonable.hpp"
#include "nearby/labels.hpp"

namespace lumra::nearby {

struct Language {
  std::string code;
  bool original = false;
  bool operator==(const Language&) const = default;
};

// The session's target, the pair table's other targets from the session's source, then
// the source as the original.
std::vector<Language> talk_languages(const PairPack& session);
// "English", "한국어", "日本語", "中文", "Español", else the code.
std::string display_name(std::string_view code);

// A line to be spoken for listeners.
struct Job {
  std::string text;
  std::string lang;
  std::uint64_t line = 0;
  bool operator==(const Job&) const = default;
};

struct Hand {
  std::string lang;
  std::uint32_t n = 0;
  bool taken = false;
  bool operator==(const Hand&) const = default;
};

struct Watching {
  std::vector<std::pair<std::string, std::size_t>> languages;  // code, live listeners
  std::vector<std::string> speech;
  std::vector<Hand> hands;
  std::size_t listeners = 0;
  bool operator==(const Watching&) const = default;
};

struct Capacity {
  bool talk = false;
  std::size_t max = 10;
};

// "viewers", "talk", "max", "languages", "speech", "hands".
Json watching_json(const Watching& summary, const Capacity& capacity);

// The bytes of a WAV file, shared by every answer that sends it.
using Wav = std::shared_ptr<const std::string>;

enum class Refusal { Bad, Full };

class Talk {
 public:
  static constexpr std::size_t kLines = 6;
  static constexpr std::size_t kLimit = 10;
  // Listeners one address may hold, so that made-up ids from one device cannot fill the talk.
  static constexpr std::size_t kPerAddress = 3;

  Talk(const PairPack& session, std::vector<std::string> voiced, std::size_t limit,
       const base::Clock& clock = base::real_clock());

  // Applies one engine event; a line to speak when a live listener listens to its language.
  std::optional<Job> feed(const Json& event);
  // `address` is the request's source: a new listener is full once the talk or its
  // address holds as many as it may.
  [[nodiscard]] std::expected<Json, Refusal> captions(std::string_view listener,
                                                      std::string_view lang,
                                                      std::optional<std::uint64_t> rev, bool speech,
                                                      std::string_view address);
  // {"hand": "raised" | "taken" | "down"}; nothing for a listener that is not live.
  std::optional<Json> hand(std::string_view listener, bool raise);
  bool answer_hand(std::uint32_t n, bool take);
  std::optional<Wav> clip(std::string_view listener, std::string_view lang, std::uint64_t line);
  bool add_clip(const Job& job, Wav wav);
  void clear();
  Watching watching();
  // The listener page with everything but the look filled in.
  std::string page(std::string_view page_template, std::string_view secret, const Labels& labels,
                   bool on_server) const;

  const std::vector<Language>& languages() const { return languages_; }
  const std::vector<std::string>& voiced() const { return voiced_; }
  std::size_t limit() const { return limit_; }

 private:
  struct Entry {
    std::string source;
    std::string source_lang;
    std::string target_text;
    std::string target_lang;
    std::vector<std::pair<std::string, std::string>> also;
    base::Instant at;
    std::uint64_t id = 0;
  };
  struct Draft {
    std::uint64_t id = 0;
    std::string text;
  };
  struct Clip {
    Wav wav;
    base::Instant at;
  };
  struct Stage {
    std::deque<Entry> entries;
    std::optional<Draft> draft;
    std::optional<Draft> source_draft;
    std::map<std::pair<std::uint64_t, std::string>, Clip> clips;
    std::uint64_t rev = 0;
  };
  enum class HandState { Down, Raised, Taken };
  struct Listener {
    base::Instant seen;
    Language language;
    std::uint32_t hand_number = 0;
    HandState hand = HandState::Down;
    bool listening = false;
    std::string address;
  };
  struct Room {
    std::map<std::string, Listener> listeners;
    std::uint32_t last_hand = 0;
  };

  // Changes the stage; a job candidate when the event asks for speech.
  std::optional<Job> apply(Stage& stage, const Json& event);
  Json line_view(const Stage& stage, const Entry& e, const Language& lang) const;
  void expire(Room& room) const;
  bool live(const Listener& l) const;

  std::vector<Language> languages_;
  std::vector<std::string> voiced_;
  std::string target_;
  std::size_t limit_;
  const base::Clock& clock_;
  base::Poisonable<Stage> stage_;
  base::Poisonable<Room> room_;
};

}  // namespace lumra::nearby
