#pragma once

// What a session's core hands to and takes from the neighbouring subsystems: the
// recogniser families, the clock, the kept slot, the translation and speaker thread
// bodies, the session audio and the listening loop. Those subsystems fill these in;
// until they do, each has a quiet stand-in.

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lumra/base/thread.hpp"
#include "lumra/engine/core/config.hpp"
#include "lumra/engine/core/error.hpp"
#include "lumra/engine/core/messages.hpp"

namespace lumra::engine::core {

using Flag = std::shared_ptr<std::atomic<bool>>;

// Audio frames of 512 samples at 16 kHz.
using Frame = std::vector<float>;
struct Batch {
  std::vector<Frame> frames;
  bool ended = false;
};

// The session's audio source.
class Audio {
 public:
  virtual ~Audio() = default;
  // Waits a short while for a first frame, then takes every frame already waiting.
  virtual Batch frames() = 0;
  virtual void close() {}
};
using AudioBox = std::unique_ptr<Audio>;

struct HandOver {
  AudioBox audio;
  std::deque<Frame> held;
};

// One capture carried from a finishing session into the next on the same input, so that
// what is said between the two is heard: the owner wants it before the session finishes,
// the session leaves its open source here instead of closing it, and the next session
// takes it instead of opening the input again. Whatever is left here when no session
// follows is closed by `drop`.
class KeptCapture {
 public:
  void want(bool on);
  // Whether a next session is to take the capture over.
  bool wanted() const;
  // By a finishing session: keeps `audio`, opened on `input` with `option`, when wanted;
  // otherwise `audio` stays the caller's.
  void keep(const Input& input, std::uint8_t option, AudioBox& audio);
  // By a starting session: the capture kept on the same input, if any; the slot is
  // emptied either way (a capture of another input is closed).
  AudioBox take(const Input& input, std::uint8_t option);
  void drop();

 private:
  mutable std::mutex mutex_;
  bool wanted_ = false;
  Input input_;
  std::uint8_t option_ = 0;
  AudioBox audio_;
};

struct PackSlot {
  std::mutex mutex;
  std::optional<PairPack> pack;
};
// The newest question asked of a session until its answer goes out: a session dropped
// before it answers leaves it here for whoever drops it to answer.
struct AskedSlot {
  std::mutex mutex;
  std::optional<std::pair<std::uint64_t, std::string>> waiting;
};
struct SpeakerGuess {
  std::mutex mutex;
  std::optional<std::pair<std::uint64_t, std::uint32_t>> guess;
};
// The stopper of the shared translation server a session started.
using SharedStopper = std::function<void()>;
struct StopperSlot {
  std::mutex mutex;
  std::optional<SharedStopper> stopper;
  bool dropped = false;  // the session went: a stopper kept later runs at once

  // Keeps the stopper of a server just started, or runs it when the session is gone.
  void keep(SharedStopper s);
  // By the session's drop: runs the kept stopper, and each one kept after.
  void drop();
};

struct ListenContext {
  EventSender events;
  TranslatorSender to_translator;
  std::optional<SpeakerSender> to_speakers;
  std::shared_ptr<std::atomic<std::uint8_t>> profile;
  std::shared_ptr<PackSlot> pack;
  Flag finishing;
  Flag paused;
  std::shared_ptr<SpeakerGuess> guess;
};

struct Recognizers;

// The other side's loading state.
struct OtherSide {
  enum class Kind : std::uint8_t { None, Later, Started };
  Kind kind = Kind::None;
  Accelerator accelerator;
  std::shared_ptr<void> loading;  // the other side's own record when started
};

// What the check recogniser of the other side listens for.
struct CheckPair {
  PairPack pack;
  bool is_reverse = false;
  bool identify_only = false;
  bool operator==(const CheckPair&) const = default;
};

struct ReverseStart {
  std::optional<ReverseSpeech> reverse;
  std::optional<CheckPair> pair;
  bool parakeet_or_system = false;
  Accelerator accelerator;
  bool warm = false;
  EventSender events;
  std::optional<SharedMicrophone> microphone;
  std::optional<ExpectedWhisper> expected;
  // The session's own accelerator: a check on the CPU beside a GPU session is lighter.
  std::optional<Accelerator> session;
};

struct ReversePrepare {
  std::optional<ReverseSpeech> reverse;
  std::optional<CheckPair> pair;
  bool parakeet_or_system = false;
  Accelerator accelerator;
  kept::Ticket ticket;
};

struct HearArgs {
  EngineConfig& config;
  ListenContext& context;
  RecognitionHints hints;
  Flag stop;
  Recognizers& recognizers;
  OtherSide other_side;
  std::optional<HandOver> hand_over;
};

// Answer of the translation model's start.
struct TranslatorGo {
  enum class Kind : std::uint8_t { Go, Refused, Failed };
  Kind kind = Kind::Go;
  std::string error;
};

struct TranslationThread {
  EngineConfig config;  // a copy: the translation side takes what it needs
  base::Receiver<ToTranslator> queue;
  std::optional<base::Receiver<Said>> said;
  EventSender events;
  Flag stop;
  std::unique_ptr<MeetingSoFar> so_far;
  std::shared_ptr<StopperSlot> shared_stopper;
  std::shared_ptr<std::atomic<std::uint8_t>> profile;
  RecognitionHints hints;
};

struct SpeakerThread {
  SpeakerConfig config;
  base::Receiver<ToSpeakers> queue;
  base::Sender<Said> said;
  EventSender events;
  std::shared_ptr<SpeakerGuess> guess;
  Flag stop;
};

struct Services {
  std::shared_ptr<Families> families = standard_families();
  ClockRef clock = real_clock_ref();
  // The other side's kept slot; shared so that detached loaders keep theirs alive.
  std::shared_ptr<kept::Kept> reverse =
      std::shared_ptr<kept::Kept>(&kept::reverse(), [](kept::Kept*) {});

  std::function<bool(const ServerConfig&)> server_running;
  std::function<bool(const ServerConfig&)> runs_here;
  std::function<std::optional<SharedServer>(const ServerConfig&)> join_server;
  std::function<TranslatorGo(const EngineConfig&, const TranslatorSender&, const EventSender&,
                             const Flag& stop)>
      load_translator;
  std::function<void(TranslationThread&)> translate;
  std::function<void(TranslationThread&)> transcribe;
  std::function<void(SpeakerThread&)> speakers;

  std::function<AudioBox(const Input&, std::uint8_t capture_option)> open_audio;
  std::function<std::expected<void, Error>(HearArgs&)> hear;
  std::function<void(const EngineConfig&, ListenContext&, const Flag& stop)> system_hear;
  // Puts a cloud-backed recogniser in the slot; the returned work puts the local one back.
  std::function<std::function<void(RecognizerBox&)>(const EngineConfig&, RecognizerBox& main,
                                                    const EventSender&)>
      boost;
  std::function<OtherSide(ReverseStart)> reverse_load_apart;
  std::function<void(ReversePrepare)> reverse_prepare;

  // Loads that go on after the session that started them stopped; their results go to
  // the keeper. Joined when the last services holding the crew go: a load holds its
  // services without it.
  std::shared_ptr<base::Crew> loads = std::make_shared<base::Crew>();
};

// Services whose missing parts are filled with the quiet stand-ins.
std::shared_ptr<const Services> complete(Services services);
std::shared_ptr<const Services> standard_services();

}  // namespace lumra::engine::core
