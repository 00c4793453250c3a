#pragma once

// Everything one live session needs, handed by value to the engine. Copying shares
// the shared handles and copies everything else.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lumra/engine/core/family.hpp"
#include "lumra/engine/core/neighbours.hpp"
#include "lumra/engine/core/one_microphone.hpp"
#include "lumra/engine/core/warm.hpp"

namespace lumra::engine::core {

class KeptCapture;

struct SoFarSlot {
  std::mutex mutex;
  std::unique_ptr<MeetingSoFar> kept;
};

struct EngineConfig {
  // `model_dir` is the main recogniser's folder.
  static EngineConfig make(std::filesystem::path model_dir, std::filesystem::path server_program,
                           std::filesystem::path translation_model);

  std::optional<std::filesystem::path> turn_model;
  Input input;
  std::filesystem::path model_dir;
  std::optional<std::filesystem::path> fallback_model;
  std::optional<std::filesystem::path> whisper_model;
  std::optional<std::filesystem::path> standby_model;
  std::optional<std::filesystem::path> korean_model;
  ServerConfig server;
  std::string glossary;
  std::string team_glossary;
  std::vector<Pack> packs;
  std::vector<Pack> auto_packs;
  std::vector<Term> terms;
  std::vector<Entry> material;
  std::vector<std::string> my_names;
  std::optional<SpeakerConfig> speakers;
  std::optional<std::filesystem::path> separation_model;
  std::optional<CloudSettings> cloud;
  std::optional<CloudRecognition> cloud_recognition;
  std::vector<std::string> understood;
  std::optional<SharedMicrophone> microphone;
  std::optional<ReverseSpeech> reverse;
  std::shared_ptr<SystemEngines> system;
  // The platform's outside translator alone: captions through it, recognition stays ours.
  std::shared_ptr<SystemEngines> outside_translator;
  std::optional<Warm> warm;
  // Where a finishing session leaves its capture for the next (see KeptCapture).
  std::shared_ptr<KeptCapture> kept_capture;
  std::shared_ptr<Hush> hush;
  std::shared_ptr<Playback> playback;
  PlaybackMode playback_mode = PlaybackMode::Checking;
  std::shared_ptr<std::atomic<std::uint32_t>> level_meter;
  std::shared_ptr<SoFarSlot> so_far;
  PairPack pack;
  std::uint64_t first_line_id = 0;
  Accelerator accelerator = runtime::Cpu{};
  std::chrono::milliseconds translation_wait{800};
  std::uint32_t partial_interval = 10;
  bool translation_flag = false;
  bool restore_language = true;
  bool auto_other_language = false;
  bool both_ways = false;
  bool listen_flag = false;
  bool viewing_profile = false;
  bool drafts = true;
  bool condensed = false;
  bool measure_speed = false;
  bool notes = true;
  bool refine_on_device = false;
  std::uint8_t capture_option = 0;
  bool same_language = false;
  bool same_language_notes = false;
  // Same-language captions: the lines of another pair are translated by the local model.
  bool translate_others = false;
  bool start_paused = false;
  bool check_flag = false;
  std::optional<bool> server_choice;
  std::optional<bool> server_choice_2;
  std::optional<SpeedTier> speed_tier;
  std::optional<Family> family;

  // The spoken language: the pair's source.
  const std::string& spoken() const { return pack.source; }
  // The forced family, else the spoken language's.
  Family family_in_force() const { return family ? *family : for_language(spoken()); }
  // The session translates.
  bool translates() const { return !same_language; }
  bool gpu_layered() const { return server.gpu_layers != 0; }
  // Its shared microphone is on while its handle does not lend.
  bool face_to_face() const;
  // Its shared microphone lends and its family is Whisper.
  bool pooled() const;
};

}  // namespace lumra::engine::core
