#pragma once

// The other side's check in two-way sessions: a second recogniser, on a worker thread
// of its own, decides whether an utterance was spoken in the other side's language;
// lines it cannot answer at once are deferred and worked through in batches.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "lumra/asr/recognizer.hpp"
#include "lumra/base/channel.hpp"
#include "lumra/engine/core/family.hpp"
#include "lumra/engine/core/kept.hpp"
#include "lumra/engine/core/services.hpp"
#include "lumra/engine/core/neighbours.hpp"
#include "lumra/engine/core/time.hpp"
#include "lumra/engine/listen/cuts.hpp"

namespace lumra::engine::listen::check {

using base::Duration;
using base::Instant;
using Samples = std::span<const float>;

enum class CheckKind : std::uint8_t { Pair, Automatic, IdentifyOnly };
enum class RunsOn : std::uint8_t { Gpu, Cpu, CpuBeside };

// Stretches with equal fingerprints count as the same audio.
struct Fingerprint {
  std::uint64_t count = 0;
  std::uint32_t first = 0, middle = 0, last = 0;  // the samples' bits
  static Fingerprint of(Samples audio);
  bool operator==(const Fingerprint&) const = default;
};

struct Hearing {
  enum class Kind : std::uint8_t { Other, Not, Unknown };
  Kind kind = Kind::Unknown;
  std::string language;  // of Other
  static Hearing other(std::string language) { return {Kind::Other, std::move(language)}; }
  static Hearing no() { return {Kind::Not, {}}; }
  static Hearing unknown() { return {Kind::Unknown, {}}; }
  bool operator==(const Hearing&) const = default;
};

using Recognition = std::expected<asr::Transcript, asr::Error>;

namespace ask {
struct Speaks {};
struct Identify {
  std::string home;
  float threshold = 0.8f;
};
struct Joined {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  std::string home;
  float threshold = 0.8f;
};
struct SpeaksThenRecognize {
  std::string home;
};
struct RecognizeIn {
  std::string language;
};
}  // namespace ask
using Ask = std::variant<ask::Speaks, ask::Identify, ask::Joined, ask::SpeaksThenRecognize,
                         ask::RecognizeIn>;

namespace found {
struct Recognized {
  Recognition result;
  std::string language;
};
struct Unrecognized {
  std::optional<asr::LanguageGuess> guess;
};
struct Whole {
  asr::Transcript transcript;
  std::string language;
};
}  // namespace found
using Found = std::variant<found::Recognized, found::Unrecognized, found::Whole>;

struct Answer {
  std::optional<std::string> language;
  std::vector<Found> found;
};

// The worker's work for one question, also run in place when there is no worker.
[[nodiscard]] Answer ask_now(asr::Recognizer& recognizer, Samples audio,
                             const std::vector<std::string>& languages, const Ask& question);
// Recognition in `language`, switching back to `home` afterwards.
[[nodiscard]] Recognition recognize_in(asr::Recognizer& recognizer, std::string_view home,
                                       std::string_view language, Samples audio);

struct Budget {
  double seconds = 1.0;
  Instant refilled;
  // Refills at 0.05 s a second up to 1 s.
  bool allows(Instant now);
};

namespace deferred {
struct Heard {
  std::optional<Recognition> result;  // none: a further error in a row
  std::string language;
};
struct Batch {
  asr::Transcript transcript;
  std::string language;
  std::vector<std::uint64_t> ids;  // the batch's other ids
};
struct NotHeard {
  std::optional<asr::LanguageGuess> guess;
};
}  // namespace deferred
using Deferred = std::variant<deferred::Heard, deferred::Batch, deferred::NotHeard>;

// Which words were kept for a sentence the cloud named.
struct Picked {
  enum class Kind : std::uint8_t {
    CloudUnscored, CloudUnsure, Device, Same, NothingHeard, PassFailed, NoCheck
  };
  Kind kind = Kind::NoCheck;
  float score = 0;
  std::string text() const;
};

// The application switching the two sides by hand.
class Turns {
 public:
  Turns() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void set_reverse(bool on) const { flag_->store(on); }
  const std::shared_ptr<std::atomic<bool>>& flag() const { return flag_; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// Sentences heard while the check recogniser was still loading.
struct HeldSentence {
  std::vector<float> audio;
  Instant heard_at;
  std::uint64_t id = 0;
  bool wordless = false;
};
class Held {
 public:
  static constexpr std::size_t kMost = 3;
  bool hold(Samples audio, const std::vector<asr::Token>& tokens, std::uint64_t id, Instant heard_at);
  std::vector<HeldSentence> take(Instant now);

 private:
  std::deque<HeldSentence> held_;
};

class Reverse {
 public:
  static constexpr std::uint64_t kSecond = 16000;
  static constexpr std::uint64_t kThreeSeconds = 48000;
  static constexpr auto kWait = std::chrono::seconds(1);
  static constexpr auto kSlow = std::chrono::milliseconds(1500);
  static constexpr auto kPause = std::chrono::seconds(20);
  static constexpr auto kRecently = std::chrono::seconds(120);

  Reverse(core::RecognizerBox recognizer, core::PairPack pack, RunsOn runs_on,
          core::ClockRef clock = core::real_clock_ref());
  Reverse(const Reverse&) = delete;
  Reverse& operator=(const Reverse&) = delete;
  ~Reverse();

  CheckKind kind = CheckKind::Automatic;
  std::optional<std::shared_ptr<std::atomic<bool>>> turns;
  std::optional<std::uint64_t> other_side_ended;

  const core::PairPack& pack() const { return pack_; }
  RunsOn runs_on() const { return runs_on_; }
  std::vector<std::string> check_languages() const;
  const std::vector<core::PairPack>& other_packs() const { return other_packs_; }
  bool checker_died() const { return checker_died_; }
  bool recently_heard(Instant now) const;
  const Budget& budget() const { return budget_; }
  std::optional<Instant> paused_until() const { return paused_until_; }
  bool asking() const { return asking_.has_value(); }

  // The listening loop's questions.
  Hearing hears(Samples audio);
  Hearing hears_when(Samples audio, Instant now, bool first);
  bool hears_open(Samples audio, std::uint64_t utterance);
  // Whether a check was started for the stretch.
  bool prepare(Samples audio);
  void drop_prepared();
  void said(std::string language, std::string text);
  void listen_for(const std::vector<core::PairPack>& packs);
  void set_hints(std::span<const std::string> hints);
  std::pair<Hearing, Duration> check(Samples audio, Instant now, bool note_unheard);
  // Where the other side started inside the stretch, looked for with the check recogniser.
  std::optional<turns::Turn> turn(turns::Turns& finder, const UnitView& unit, const Pauses& pauses,
                                  bool or_shorter = false);
  std::optional<turns::Turn> turn_doubted(turns::Turns& finder, const UnitView& unit,
                                          const Pauses& pauses, bool or_shorter = false);

  // Judging the main recogniser's words.
  bool plain_words(const std::vector<asr::Token>& tokens, std::string_view text, std::size_t samples) const;
  bool would_identify(const Hearing& hearing, const std::vector<asr::Token>& tokens,
                      std::string_view text, std::size_t samples) const;
  bool doubts(const std::vector<asr::Token>& tokens, double seconds) const;
  std::optional<std::string> hears_doubted(Hearing& hearing, const std::vector<asr::Token>& tokens,
                                           std::string_view text, Samples audio);
  std::optional<std::string> hears_foreign(Samples audio);
  std::optional<std::string> hears_garbled(Samples audio);
  bool looks_neither(const std::vector<asr::Token>& tokens, std::size_t samples,
                     const std::vector<std::string>& languages) const;
  bool names_neither(const std::optional<asr::LanguageGuess>& guess,
                     const std::vector<std::string>& languages) const;
  bool hears_neither(const std::vector<asr::Token>& tokens, Samples audio,
                     const std::vector<std::string>& languages);
  bool drops_romanized(const Hearing& hearing, std::string_view text) const;
  Hearing hears_continued(const Hearing& hearing, std::uint64_t start, Samples audio);

  // Deferred checks.
  std::uint64_t defer(Samples audio, float threshold);
  bool defer_ahead(Samples audio, float threshold);
  std::uint64_t defer_over_cloud(std::string language, Samples audio, asr::Transcript cloud);
  void pump();
  std::vector<std::pair<std::uint64_t, Deferred>> deferred(bool finish);
  Deferred not_done(std::uint64_t id);
  asr::Transcript over_cloud(std::string_view language, Samples audio, const asr::Transcript& cloud);
  [[nodiscard]] Recognition recognize_in(std::string_view language, Samples audio);
  std::optional<std::string> named(std::string_view cloud_language, std::string_view main) const;
  std::size_t queued() const { return queue_.size(); }

  // Where the recogniser goes when this is dropped.
  void kept_in(core::kept::Key key, std::shared_ptr<core::kept::Kept> slot);
  void landing(core::kept::Ticket ticket);
  void attached();

 private:
  enum class Preparation : std::uint8_t { Ordinary, Live, Dropped };
  struct Asking {
    std::vector<std::uint64_t> ids;
    Instant started;
    Fingerprint fingerprint;
    bool charge = false;
    bool note_unheard = false;
    Preparation preparation = Preparation::Ordinary;
  };
  struct Prepared {
    std::optional<Recognition> result;
    Instant heard_at;
    Fingerprint fingerprint;
    std::optional<std::string> language;
    bool used = false;
  };
  struct Request {
    core::RecognizerBox recognizer;
    std::vector<float> audio;
    std::vector<std::string> languages;
    Ask question;
  };
  struct Reply {
    core::RecognizerBox recognizer;
    std::optional<std::string> language;
    Duration took{};
    std::vector<Found> found;
  };
  struct Checker {
    std::jthread thread;  // joined last, once the request channel has closed
    base::Sender<Request> requests;
    base::Receiver<Reply> replies;
  };
  struct Handed {
    bool cloud = false;
    float threshold = 0.8f;
    std::string language;  // of a cloud sentence
  };
  struct Queued {
    std::vector<float> audio;
    std::uint64_t id = 0;
    Handed handed;
  };
  struct CloudSentence {
    std::string language;
    std::uint64_t id = 0;
    asr::Transcript transcript;
  };

  bool on_cpu() const { return runs_on_ != RunsOn::Gpu; }
  bool start(Samples audio, Instant now, bool charge, bool note_unheard);
  bool start_asking(Samples audio, Instant now, bool charge, Ask question,
                    std::vector<std::uint64_t> ids, bool note_unheard);
  void apply_context();
  // `limit` none waits without limit.
  std::optional<Hearing> settle(std::optional<Duration> limit);
  Hearing record(Instant started, const std::optional<std::string>& language, Duration took,
                 std::optional<Fingerprint> fingerprint);
  void count_unheard(const Fingerprint& fingerprint);
  void slow_pause(Instant started, Duration took);
  std::optional<Hearing> prepared_check(Samples audio, Instant now);
  std::optional<std::string> answered_about(Samples audio);
  void found_all(const std::vector<std::uint64_t>& ids, const std::vector<Found>& found);
  std::optional<turns::Turn> counted_turn(turns::Turns& finder, const UnitView& unit,
                                          const Pauses& pauses, bool or_shorter);
  Picked pick(const Recognition* device, const asr::Transcript& cloud, asr::Transcript& kept) const;

  core::ClockRef clock_;
  core::PairPack pack_;
  RunsOn runs_on_;
  std::vector<core::PairPack> other_packs_;
  core::RecognizerBox recognizer_;
  std::optional<Checker> checker_;
  std::optional<Asking> asking_;
  std::optional<Prepared> prepared_;
  Duration wait_ = kWait;
  Budget budget_;
  std::optional<Instant> last_heard_;
  std::optional<Instant> paused_until_;
  std::optional<Fingerprint> last_unheard_;
  std::uint32_t unheard_count_ = 0;
  std::optional<std::tuple<std::uint64_t, std::uint64_t, std::optional<bool>>> open_memo_;
  std::optional<std::pair<std::string, std::string>> context_;
  bool context_applied_ = true;
  std::optional<std::pair<Fingerprint, std::optional<asr::LanguageGuess>>> last_identified_;
  bool checker_died_ = false;

  std::uint64_t next_id_ = 0;
  std::deque<Queued> queue_;
  std::vector<std::pair<std::uint64_t, Deferred>> results_;
  std::optional<std::tuple<std::uint64_t, Fingerprint, float>> ahead_;
  std::vector<std::uint64_t> abandoned_;
  std::vector<CloudSentence> cloud_sentences_;
  bool error_reported_ = false;

  std::optional<core::kept::Key> kept_key_;
  std::shared_ptr<core::kept::Kept> kept_slot_;
  std::optional<core::kept::Ticket> ticket_;
};

// While no check recogniser is loaded: the check language, pack and whether it is the
// session's reverse pair, for a language the cloud named.
struct Named {
  std::string language;
  core::PairPack pack;
  bool reversed = false;
  bool operator==(const Named&) const = default;
};
std::optional<Named> own_named(const core::CheckPair& own, const std::vector<core::PairPack>& packs,
                               const std::optional<std::string>& cloud_language,
                               std::string_view main_language);

// Judgments on the main recogniser's tokens.
std::pair<std::uint64_t, std::uint64_t> scored_words(const std::vector<asr::Token>& tokens,
                                                     float threshold);
std::uint64_t words(const std::vector<asr::Token>& tokens);
bool token_test(const std::vector<asr::Token>& tokens, float threshold = -0.5f);
bool word_test(const std::vector<asr::Token>& tokens, float threshold = -0.5f);
bool unclear(const std::vector<asr::Token>& tokens);
bool wordless(const std::vector<asr::Token>& tokens, double seconds);
bool foreign(const std::vector<asr::Token>& tokens);
bool doubted_unheard(const std::vector<asr::Token>& tokens, std::string_view language);
bool doubted_while_loading(const core::PairPack& pack, const core::Accelerator& accelerator,
                           const std::vector<asr::Token>& tokens, double seconds);
bool identified_when_dropping(const std::vector<asr::Token>& tokens, std::string_view language,
                              std::size_t samples);
bool written_unlike(const std::vector<asr::Token>& tokens, std::string_view language);
bool surely_written_unlike(const std::vector<asr::Token>& tokens, std::string_view language);
bool partly_unclear(const std::vector<asr::Token>& tokens, float split, float total);
std::optional<float> reply_cut(const std::vector<asr::Token>& tokens, double seconds);

}  // namespace lumra::engine::listen::check
