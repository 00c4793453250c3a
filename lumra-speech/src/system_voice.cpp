#include "lumra/speech/system_voice.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "lumra/base/channel.hpp"

namespace lumra::speech {

namespace pv = platform::voices;

namespace system_voice {

bool speaks(std::string_view voice_language, std::string_view wanted) {
  auto lower = [](std::string_view s, bool dashes) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (dashes && c == '_') c = '-';
    }
    return out;
  };
  const std::string voice = lower(voice_language, true);
  const std::string want = lower(wanted, false);
  return voice == want ||
         (voice.size() > want.size() && voice.starts_with(want) && voice[want.size()] == '-');
}

Piece copy_out(const pv::Buffer& buffer) {
  if (!buffer.pcm || buffer.frame_length == 0 || !buffer.data) return std::nullopt;
  const std::size_t step = buffer.stride > 1 ? buffer.stride : 1;
  Samples out;
  out.samples.resize(buffer.frame_length);
  if (buffer.format == platform::audio::SampleFormat::I16) {
    const auto* in = static_cast<const std::int16_t*>(buffer.data);
    for (std::size_t i = 0; i < out.samples.size(); ++i)
      out.samples[i] = static_cast<float>(in[i * step]) / 32768.0f;
  } else if (buffer.format == platform::audio::SampleFormat::F32) {
    const auto* in = static_cast<const float*>(buffer.data);
    for (std::size_t i = 0; i < out.samples.size(); ++i) out.samples[i] = in[i * step];
  } else {
    return std::nullopt;
  }
  out.rate = buffer.sample_rate > 0 ? static_cast<std::uint32_t>(buffer.sample_rate) : 0;
  return out;
}

}  // namespace system_voice

SystemVoices::SystemVoices(std::shared_ptr<pv::Synthesizer> synthesizer, const base::Clock& clock)
    : synthesizer_(std::move(synthesizer)), clock_(clock) {}

std::vector<pv::Voice> SystemVoices::matching(std::string_view tag) {
  const auto picked = synthesizer_->default_voice(tag);
  std::vector<pv::Voice> kept;
  for (auto& v : synthesizer_->voices()) {
    if (v.traits & (pv::kNovelty | pv::kPersonalVoice)) continue;
    // An eSpeak NG voice speaks each of its languages ("en-gb" and "en").
    if (std::any_of(v.languages.begin(), v.languages.end(),
                    [&](const std::string& l) { return system_voice::speaks(l, tag); }))
      kept.push_back(std::move(v));
  }
  std::stable_sort(kept.begin(), kept.end(), [&](const pv::Voice& a, const pv::Voice& b) {
    if (a.quality != b.quality) return a.quality > b.quality;
    return picked && a.identifier == *picked && b.identifier != *picked;
  });
  std::set<std::string> seen;
  std::erase_if(kept, [&](const pv::Voice& v) { return !seen.insert(v.name).second; });
  return kept;
}

std::vector<VoiceEntry> SystemVoices::voices(std::string_view tag) {
  std::vector<VoiceEntry> out;
  for (const auto& v : matching(tag)) {
    std::optional<Gender> gender;
    if (v.gender == pv::Gender::Female) gender = Gender::Female;
    if (v.gender == pv::Gender::Male) gender = Gender::Male;
    out.emplace_back(v.name, gender);
  }
  return out;
}

std::expected<Speech, Error> SystemVoices::synthesize(std::string_view text, std::string_view tag,
                                                      const std::optional<std::string>& wanted,
                                                      double speed) {
  const auto voices = matching(tag);
  if (voices.empty()) return std::unexpected(Error::no_voice(std::string(tag)));
  auto chosen = voices.begin();
  if (wanted) {
    auto named = std::find_if(voices.begin(), voices.end(),
                              [&](const pv::Voice& v) { return v.name == *wanted; });
    if (named != voices.end()) chosen = named;
  }

  std::lock_guard lk(synthesis_);
  auto [pieces_in, pieces] = base::unbounded<system_voice::Piece>();
  // A speed that is not a number reads at the usual rate.
  const float factor = std::isnan(speed) ? 1.0f : static_cast<float>(std::clamp(speed, 0.5, 3.0));
  const pv::Rates rates = synthesizer_->rates();
  const pv::Utterance utterance{std::string(text), chosen->identifier,
                                std::clamp(rates.normal * factor, rates.minimum, rates.maximum)};
  const base::Instant deadline = clock_.now() + system_voice::kOverall;
  auto started = synthesizer_->write(utterance, [in = std::move(pieces_in)](const pv::Buffer& b) {
    (void)in.send(system_voice::copy_out(b));
  });
  if (!started) return std::unexpected(Error::synthesis(started.error().message()));

  Speech out;
  for (;;) {
    const auto left = deadline - clock_.now();
    std::expected<system_voice::Piece, base::RecvFailure> piece =
        std::unexpected(base::RecvFailure::Timeout);
    if (left > base::Duration::zero())
      piece = pieces.recv_timeout(std::min<base::Duration>(left, system_voice::kPerPiece), clock_);
    if (!piece) {
      synthesizer_->stop();
      if (out.samples.empty()) return std::unexpected(Error::synthesis("the voice did not answer"));
      return out;
    }
    if (!*piece) {
      synthesizer_->wait_ended();
      if (out.samples.empty()) return std::unexpected(Error::synthesis("the voice gave no audio"));
      return out;
    }
    out.samples.insert(out.samples.end(), (*piece)->samples.begin(), (*piece)->samples.end());
    out.rate = (*piece)->rate;
  }
}

std::shared_ptr<SystemVoices> system_voices() {
  static const auto voices = std::make_shared<SystemVoices>(pv::espeak_synthesizer());
  return voices;
}

}  // namespace lumra::speech
