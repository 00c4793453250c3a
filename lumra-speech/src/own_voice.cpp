#include "lumra/speech/own_voice.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "lumra/base/error.hpp"
#include "lumra/speech/play.hpp"

namespace lumra::speech::own_voice {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 24000;
constexpr double kMinSeconds = 5.0;
constexpr std::size_t kMinSamples = 120000;   // 5 s at 24 kHz
constexpr std::size_t kMaxSamples = 1440000;  // 60 s
constexpr std::size_t kValues = 1024;
constexpr std::string_view kEncoder = "speaker_encoder.onnx";
constexpr std::uint8_t kMagic[] = {'L', 'R', 'V', 'P'};
constexpr std::uint8_t kVersion = 1;

Error failed(std::string message) { return Error::synthesis(std::move(message)); }
Error runtime_failed(const runtime::Error& e) { return failed(e.message()); }
Error refused(std::string_view why) { return failed("voice data: " + std::string(why)); }

bool regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

void put_le(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t get_le(std::span<const std::uint8_t> b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  return v;
}

std::expected<std::vector<float>, Error> encode_speaker(const fs::path& path,
                                                        std::span<const float> samples) {
  auto fail = [](const runtime::Error& e) {
    return failed(std::string(kEncoder) + ": " + e.message());
  };
  LUMRA_TRY(options, runtime::session(runtime::Cpu{}), fail);
  LUMRA_TRY(session, runtime::commit_file(*options, path), fail);
  std::vector<float> audio(samples.begin(), samples.end());
  const std::vector<std::int64_t> shape = {1, static_cast<std::int64_t>(audio.size())};
  auto output = runtime::ort_try([&] {
    Ort::AllocatorWithDefaultOptions allocator;
    auto name = session->GetOutputNameAllocated(0, allocator);
    const char* in_name = "audio";
    const char* out_name = name.get();
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    Ort::Value in = Ort::Value::CreateTensor<float>(memory, audio.data(), audio.size(),
                                                    shape.data(), shape.size());
    auto out = session->Run(Ort::RunOptions{nullptr}, &in_name, &in, 1, &out_name, 1);
    auto info = out.at(0).GetTensorTypeAndShapeInfo();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return std::vector<float>{};
    const float* p = out[0].GetTensorData<float>();
    return std::vector<float>(p, p + info.GetElementCount());
  });
  if (!output) return std::unexpected(runtime_failed(output.error()));
  return std::move(*output);
}

}  // namespace

bool installed(const fs::path& folder) {
  return korean::installed(folder) && regular(folder / kEncoder);
}

std::vector<std::uint8_t> VoicePrint::to_bytes() const {
  std::vector<std::uint8_t> out(std::begin(kMagic), std::end(kMagic));
  out.push_back(kVersion);
  out.push_back(static_cast<std::uint8_t>(kModel.size()));
  out.insert(out.end(), kModel.begin(), kModel.end());
  put_le(out, static_cast<std::uint32_t>(std::min<std::size_t>(values_.size(), 65535)), 2);
  for (float v : values_) put_le(out, std::bit_cast<std::uint32_t>(v), 4);
  return out;
}

std::expected<VoicePrint, Error> VoicePrint::from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4 || !std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin()))
    return std::unexpected(refused("not voice data"));
  if (bytes.size() == 4) return std::unexpected(refused("too short"));
  if (bytes[4] != kVersion) return std::unexpected(refused("a format this version does not read"));
  if (bytes.size() == 5 || bytes.size() - 6 < bytes[5])
    return std::unexpected(refused("too short"));
  const std::size_t id_len = bytes[5];
  const std::string_view id(reinterpret_cast<const char*>(bytes.data() + 6), id_len);
  if (id != kModel) return std::unexpected(refused("made for another model"));
  const std::size_t count_at = 6 + id_len;
  if (bytes.size() - count_at < 2) return std::unexpected(refused("too short"));
  const std::size_t count = get_le(bytes, count_at, 2);
  if (count != kValues || bytes.size() - count_at - 2 != 4 * count)
    return std::unexpected(refused("of an unexpected size"));
  std::vector<float> values(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t raw = get_le(bytes, count_at + 2 + 4 * i, 4);
    if ((raw & 0x7F800000u) == 0x7F800000u) return std::unexpected(refused("not a voice"));
    values[i] = std::bit_cast<float>(raw);
  }
  return VoicePrint(std::move(values));
}

std::expected<VoicePrint, Error> enroll(const fs::path& folder, std::span<const float> samples,
                                        std::uint32_t rate) {
  std::vector<float> resampled;
  if (rate != kRate && !samples.empty()) {
    LUMRA_TRY(r, resample(samples, rate, kRate));
    resampled = std::move(*r);
    samples = resampled;
  }
  if (samples.size() < kMinSamples) {
    return std::unexpected(
        failed(fmt::format("a voice needs at least {} s of speech", kMinSeconds)));
  }
  const fs::path path = folder / kEncoder;
  if (!regular(path)) return std::unexpected(failed(path.string() + " not found"));
  LUMRA_TRY(vector, encode_speaker(path, samples.first(std::min(samples.size(), kMaxSamples))));
  const bool finite =
      std::all_of(vector->begin(), vector->end(), [](float v) { return std::isfinite(v); });
  if (vector->size() != kValues || !finite)
    return std::unexpected(failed("the speaker encoder gave no speaker vector"));
  return VoicePrint(std::move(*vector));
}

std::expected<OwnVoice, Error> OwnVoice::load_on(const fs::path& folder, const VoicePrint& print,
                                                 bool korean,
                                                 const runtime::Accelerator& accelerator) {
  for (std::string_view file : korean::kFiles) {
    if (!regular(folder / file))
      return std::unexpected(failed(std::string(file) + " not found in " + folder.string()));
  }
  if (!regular(folder / kEncoder))
    return std::unexpected(failed(std::string(kEncoder) + " not found in " + folder.string()));
  LUMRA_TRY(voice,
            korean::Voice::load_speaker(folder, accelerator, print.values(), korean ? 2064 : 2050,
                                        korean ? "네, 알겠습니다." : "Okay, got it."));
  return OwnVoice(std::move(*voice), korean);
}

std::expected<void, Error> OwnVoice::speak(std::string_view text, const SpeechSink& on_speech) {
  LUMRA_TRY(spoken, voice_->speak_paced(text, on_speech));
  return {};
}

std::expected<void, Error> OwnVoice::measure() { return voice_->measure(); }

}  // namespace lumra::speech::own_voice
