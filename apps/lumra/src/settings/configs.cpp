#include "settings/configs.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/text.hpp"
#include "lumra/engine/listen/audio.hpp"
#include "lumra/speech/play.hpp"

namespace lumra::settings {
namespace {

namespace core = engine::core;
using base::text::ascii_lower;
using base::text::trim;

std::string trimmed(std::string_view v) { return std::string(trim(v)); }

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(Path(path), ec);
}

bool missing_path(const std::string& value) { return trim(value).empty() || !exists(value); }

std::optional<std::string> non_empty(std::string v) {
  if (v.empty()) return std::nullopt;
  return v;
}

std::uint32_t le32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}

struct Wav {
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  std::string_view data;
};

// The RIFF chunks of a WAV file; the text says what is wrong.
[[nodiscard]] std::expected<Wav, std::string> parse_wav(std::string_view b) {
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE")
    return std::unexpected("not a RIFF WAVE file");
  Wav w;
  bool fmt = false, data = false;
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    std::string_view id = b.substr(at, 4);
    std::uint64_t size = le32(b, at + 4);
    std::size_t body = at + 8;
    if (id == "fmt ") {
      if (size < 16 || body + size > b.size())
        return std::unexpected("the format chunk is cut short");
      w.format = le16(b, body);
      w.channels = le16(b, body + 2);
      w.rate = le32(b, body + 4);
      w.bits = le16(b, body + 14);
      if (w.format == 0xFFFE && size >= 26) w.format = le16(b, body + 24);
      fmt = true;
    } else if (id == "data") {
      if (!fmt) return std::unexpected("the data chunk comes before the format chunk");
      if (body + size > b.size()) return std::unexpected("the data chunk is cut short");
      w.data = b.substr(body, size);
      data = true;
      break;
    }
    at = body + size + (size & 1);
  }
  if (!fmt) return std::unexpected("no format chunk");
  if (!data) return std::unexpected("no data chunk");
  return w;
}

// The translation server's choices and the glossary, alike in every configuration;
// `share` joins a running server of an equal configuration.
void translation_of(const Settings& s, bool share, EngineConfig& c) {
  c.server.gpu = non_empty(trimmed(s.translation_gpu));
  c.server.in_process = s.translation_in_app;
  c.server_choice = share;
  c.glossary = s.glossary;
}

std::optional<std::string> captured_output(const Settings& s) {
  if (auto d = trimmed(s.device); !d.empty()) return d;
  return speech::default_output();
}

std::shared_ptr<const std::vector<float>> shared(std::vector<float> samples) {
  return std::make_shared<const std::vector<float>>(std::move(samples));
}

}  // namespace

speech::WhisperConfig speech_config(const WhisperConfig& c) {
  speech::WhisperConfig out;
  out.language = c.language;
  out.device = c.output_device;
  out.voice_model_dir = c.voice_model_dir;
  out.voices = c.voices;
  out.rate = c.rate;
  out.prefer_full = c.high_quality;
  out.per_speaker = c.per_speaker;
  return out;
}

std::expected<std::vector<float>, Error> read_wav(const Path& path) {
  std::string shown = base::text::make_valid_utf8(path.string());
  auto bytes = base::read_file(path, engine::listen::kLargestRecording);
  if (!bytes) return std::unexpected(Error(bytes.error().message()));
  auto wav = parse_wav(*bytes);
  if (!wav) return std::unexpected(Error(shown + ": " + wav.error()));
  if (wav->format != 1 || wav->channels != 1 || wav->rate != 16000 || wav->bits != 16)
    return std::unexpected(Error(shown + ": needs 16 kHz mono 16-bit audio"));
  if (wav->data.size() % 2 != 0) return std::unexpected(Error("a sample is cut short"));
  std::vector<float> samples(wav->data.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(static_cast<std::int16_t>(le16(wav->data, i * 2))) / 32768.0f;
  return samples;
}

std::expected<EngineConfig, Error> engine_config(const Settings& s) {
  if (auto missing = missing_models_on(s); !missing.empty())
    return std::unexpected(Error(missing.front() + " not found"));
  LUMRA_TRY(folder, recognizer(s));
  EngineConfig c = EngineConfig::make(*folder, s.llama_server, s.translation_model);
  c.turn_model = turn_model(s);
  c.pack = pair(s);
  bool auto_video = viewing(s) && s.viewing_language == "auto";
  bool korean = korean_installed(s);
  if (auto_video && korean) c.family = core::Family::Whisper;
  if (auto nemotron = installed_nemotron(s);
      nemotron && c.pack.source == "ko" && !(auto_video && korean)) {
    c.model_dir = *nemotron;
    c.family = core::Family::Nemotron;
    if (auto w = whisper_dir(s)) c.standby_model = *w;
  }
  if (!s.recording.empty()) {
    LUMRA_TRY(samples, read_wav(s.recording));
    c.input.kind = s.recording_loop ? core::Input::Kind::Looped : core::Input::Kind::Recording;
    c.input.samples = shared(std::move(*samples));
    if (s.recording_loop) c.input.gap_seconds = 5;
  } else {
    c.input.kind = core::Input::Kind::Capture;
    c.input.device = trim(s.device).empty() ? std::nullopt : std::optional<std::string>(s.device);
    c.input.app = capture_app(s);
    c.input.played = !(s.source == "mic" && !viewing(s));
  }
  c.accelerator = model_accelerator(s);
  translation_of(s, false, c);
  c.condensed = s.caption_pace == "condensed";
  if (s.translation == "cloud" && !same_language(s))
    c.cloud = core::CloudSettings{s.cloud_base_url, s.cloud_refine};
  c.my_names = my_names(s);
  c.understood = understood(s);
  c.auto_other_language = other_language_auto(s);
  c.both_ways = both_ways(s);
  c.viewing_profile = viewing(s);
  auto tier = stored_tier(s);
  c.speed_tier = tier;
  c.same_language = same_language(s);
  c.same_language_notes = notes_from_start(s);
  c.measure_speed = !tier && !same_language(s);
  c.drafts = tier != core::SpeedTier::Slow;
  c.notes = tier != core::SpeedTier::Slow && !same_language(s);
  std::error_code ec;
  if (s.speakers && std::filesystem::is_regular_file(Path(s.speaker_model), ec)) {
    core::SpeakerConfig speakers;
    if (s.participants != 0)
      speakers.participants = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(s.participants, std::numeric_limits<std::uint32_t>::max()));
    speakers.model = s.speaker_model;
    speakers.voices = s.notice_accepted >= 3;
    speakers.names = speakers.voices && s.speaker_names;
    c.speakers = speakers;
  }
  if (!trim(s.asr_fallback).empty() && exists(s.asr_fallback))
    c.fallback_model = Path(s.asr_fallback);
  if (auto w = whisper_dir(s)) c.whisper_model = *w;
  switch (auto r = reverse_speech(s); r.kind) {
    case ReverseCheck::Kind::None:
      break;
    case ReverseCheck::Kind::Whisper:
      c.reverse = core::ReverseSpeech{core::ReverseSpeech::Kind::Model, r.folder};
      break;
    case ReverseCheck::Kind::MissingWhisper:
      c.reverse = core::ReverseSpeech{core::ReverseSpeech::Kind::Turns, {}};
      break;
  }
  c.separation_model = separation(s);
  return c;
}

WhisperConfig talk_voices(const Settings& s, const Path& models_dir) {
  WhisperConfig w;
  PairPack p = pair(s);
  w.language = same_language(s) ? p.source : p.target;
  for (const auto& c : catalogue()) {
    if (c.role != "voice-model") continue;
    if (auto dir = locate(c, models_dir)) {
      w.voice_model_dir = *dir;
      break;
    }
  }
  for (const auto& [language, voice] : s.whisper_voices)
    if (auto v = trimmed(voice); !v.empty()) w.voices[ascii_lower(language)] = v;
  w.rate = s.whisper_rate;
  w.high_quality = s.voice_quality == "high";
  w.per_speaker = s.voice_per_speaker;
  return w;
}

std::expected<std::optional<WhisperConfig>, Error> whisper_config(const Settings& s,
                                                                  const Path& models_dir) {
  if (dub_wanted(s)) return std::unexpected(Error("dub-unsupported"));
  if (!s.whisper) return std::nullopt;
  std::string d = trimmed(s.whisper_device);
  if (s.source != "mic" && s.recording.empty()) {
    std::string mine = ascii_lower(d);
    std::string captured = ascii_lower(captured_output(s).value_or(""));
    if (mine.empty() || mine.find(captured) != std::string::npos ||
        captured.find(mine) != std::string::npos)
      return std::unexpected(Error("whisper-same-device"));
  }
  WhisperConfig w = talk_voices(s, models_dir);
  w.output_device = non_empty(d);
  return w;
}

std::expected<EngineConfig, Error> my_speech_config(const Settings& s) {
  if (missing_path(s.llama_server)) return std::unexpected(Error("llama_server not found"));
  if (missing_path(s.translation_model))
    return std::unexpected(Error("translation_model not found"));
  LUMRA_TRY(folder, whisper_dir(s));
  EngineConfig c = EngineConfig::make(*folder, s.llama_server, s.translation_model);
  c.turn_model = turn_model(s);
  c.pack = *core::pack("ko-en");
  if (std::string rec = trimmed(s.my_speech_recording); !rec.empty()) {
    LUMRA_TRY(samples, read_wav(rec));
    c.input.kind = core::Input::Kind::Recording;
    c.input.samples = shared(std::move(*samples));
  } else {
    c.input.kind = core::Input::Kind::Capture;
    if (auto d = trimmed(s.my_speech_device); !d.empty())
      c.input.device = d;
    else if (auto dev = trimmed(s.device); !dev.empty() && s.source == "mic")
      c.input.device = dev;
    c.input.app = std::nullopt;
    c.input.played = false;
  }
  c.accelerator = model_accelerator(s);
  c.korean_model = installed_nemotron(s);
  translation_of(s, true, c);
  c.viewing_profile = false;
  c.notes = false;
  c.drafts = stored_tier(s) != core::SpeedTier::Slow;
  return c;
}

std::expected<SpeakToType, Error> speak_to_type_config(const Settings& s) {
  LUMRA_TRY(config, my_speech_config(s));
  const std::string& l = s.speak_to_type_language;
  config->pack = *core::pack(l == "ja"   ? "ko-ja"
                             : l == "zh" ? "ko-zh"
                             : l == "es" ? "ko-es"
                                         : "ko-en");
  return SpeakToType{std::move(*config),
                     translate::translator::tone_from_setting(s.speak_to_type_tone)};
}

std::expected<EngineConfig, Error> selection_config(const Settings& s) {
  if (missing_path(s.llama_server) || missing_path(s.translation_model))
    return std::unexpected(Error("models-missing"));
  EngineConfig c = EngineConfig::make(Path(), s.llama_server, s.translation_model);
  c.pack = pair(s);
  translation_of(s, true, c);
  c.notes = false;
  c.drafts = false;
  return c;
}

std::string my_speech_missing_code(const Settings& s) {
  if (missing_path(s.llama_server) || missing_path(s.translation_model)) return "models-missing";
  return whisper_dir(s) ? "models-missing" : "korean-missing";
}

std::expected<std::optional<std::string>, Error> my_speech_speak_device(const Settings& s) {
  std::string chosen = trimmed(s.my_speech_speak_device);
  if (s.source != "mic" && s.recording.empty()) {
    std::string name = chosen;
    if (name.empty()) name = speech::default_output().value_or("");
    std::string a = ascii_lower(trim(name));
    std::string b = ascii_lower(trim(captured_output(s).value_or("")));
    if (a.empty() || b.empty() || a.find(b) != std::string::npos || b.find(a) != std::string::npos)
      return std::unexpected(Error("same-device"));
  }
  return non_empty(chosen);
}

std::optional<std::string> whisper_voice_missing(const Settings& s, const Path& models_dir,
                                                 const speech::VoiceSources& sources) {
  Settings copy = s;
  copy.source = "mic";
  copy.whisper = true;
  auto config = whisper_config(copy, models_dir);
  if (!config || !*config) return std::nullopt;
  if (speech::reads_locally(speech_config(**config), sources)) return std::nullopt;
  return (*config)->language;
}

}  // namespace lumra::settings
