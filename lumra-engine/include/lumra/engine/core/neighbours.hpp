#pragma once

// The least of the neighbouring subsystems that the session core carries: values the
// translation, terms, speaker and cloud libraries fill in full once they exist. Each
// type holds only the fields the core reads or passes on.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::engine::listen {
// The queue of audio the application feeds a session; the listening side defines it.
struct FeedQueue;
}  // namespace lumra::engine::listen

namespace lumra::engine::core {

// One language pair as the built-in table describes it.
struct PairPack {
  std::string name;    // "en-ko"
  std::string source;  // the language the pair translates from
  std::string target;

  // The built-in pack with source and target swapped, when the table has one.
  std::optional<PairPack> reverse() const;
  bool operator==(const PairPack&) const = default;
};

// The 14 built-in packs in table order; the first is a session's default.
std::span<const PairPack> builtin_packs();
std::optional<PairPack> pack(std::string_view name);

// The local translation server's settings.
struct ServerConfig {
  std::filesystem::path program;
  std::filesystem::path model;   // the translation model file
  std::uint32_t gpu_layers = 0;  // 0: the model runs without the GPU
  std::optional<std::string> gpu;
  bool in_process = false;

  static ServerConfig make(std::filesystem::path program, std::filesystem::path model);
  // Equal settings may share one server.
  bool operator==(const ServerConfig&) const = default;
};

// A glossary entry.
struct Entry {
  std::string source;
  std::string target;
  bool exact_case = false;
  bool name = false;  // a person's name rather than a plain term
  // What matching reads of a pack's entry besides its source.
  std::vector<std::string> variants{};
  std::vector<std::string> misheard{};
  bool everyday = false;
  bool operator==(const Entry&) const = default;
};

// A term pack chosen for a session.
struct Pack {
  std::string id;
  std::vector<Entry> entries;
  bool operator==(const Pack&) const = default;
};

// A jargon term to explain.
struct Term {
  std::string text;
  std::string meaning;
  // The other forms it is said and shown in, from the glossary packs.
  std::vector<std::string> said{};
  std::vector<std::string> shown{};
  bool operator==(const Term&) const = default;
};

struct SpeakerConfig {
  std::optional<std::uint32_t> participants;
  std::filesystem::path model;
  bool voices = false;
  bool names = false;
  bool operator==(const SpeakerConfig&) const = default;
};

// What the credential source of cloud translation is made from, for users without a key
// of their own.
struct CloudSignIn {
  // The maker's online service, which also serves the route table; blank for its usual host.
  std::string service_url;
  bool operator==(const CloudSignIn&) const = default;
};

// Cloud-first translation.
struct CloudSettings {
  std::string base_url;  // the generative-language API's; blank for its usual host
  bool refine = false;   // the stronger model refines lines and retranslates
  std::string api_key{};  // the user's own; may be blank
  std::optional<CloudSignIn> sign_in{};
  bool operator==(const CloudSettings&) const = default;
};

// What the recognition token source of cloud-boosted recognition needs.
struct CloudRecognition {
  std::string base_url;
  bool operator==(const CloudRecognition&) const = default;
};

// The other side's check recogniser in two-way sessions.
struct ReverseSpeech {
  enum class Kind : std::uint8_t { Off, Model, Turns };
  Kind kind = Kind::Off;
  std::filesystem::path folder;  // the Whisper folder of `Model`
  bool operator==(const ReverseSpeech&) const = default;
};

// Shared records owned by the listening and host sides; the core only passes them on.
struct SystemEngines {
  virtual ~SystemEngines() = default;
};
struct Playback {
  virtual ~Playback() = default;
};
// A session that hears the application's own output records it; one on the
// microphone checks its lines against the record.
enum class PlaybackMode : std::uint8_t { Listening, Checking };
struct Hush {
  virtual ~Hush() = default;
};
struct MeetingSoFar {
  virtual ~MeetingSoFar() = default;
};
// The speed tier of the translation model: "real-time", "delayed" or "slow".
enum class SpeedTier : std::uint8_t { RealTime, Delayed, Slow };

// Where a session's audio comes from.
struct Input {
  enum class Kind : std::uint8_t { Capture, Recording, Looped, Samples, Fed };
  Kind kind = Kind::Capture;
  std::optional<std::string> device;                  // Capture
  std::optional<std::string> app;                     // Capture: one application's sound
  bool played = true;                                 // Capture: what the computer plays
  std::shared_ptr<const std::vector<float>> samples;  // Recording, Looped, Samples
  double gap_seconds = 0;                             // Looped
  bool paced = true;                                  // Samples
  std::shared_ptr<listen::FeedQueue> feed;            // Fed

  // A device or one application's sound.
  bool device_capture() const { return kind == Kind::Capture; }
};

}  // namespace lumra::engine::core

namespace lumra::engine::core {

// One user's hold on the shared local translation server; dropping it removes the user.
struct ServerUser {
  virtual ~ServerUser() = default;
  virtual const ServerConfig& settings() const = 0;
  // A further user of the same server.
  virtual std::unique_ptr<ServerUser> another() const = 0;
};
using SharedServer = std::unique_ptr<ServerUser>;

}  // namespace lumra::engine::core
