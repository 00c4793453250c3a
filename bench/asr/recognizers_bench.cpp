// Two figures for the recognisers that are not Whisper:
//  - the per-request cost of the Nemotron recogniser against a raw libcurl request to
//    the same stand-in server with the same WAV body;
//  - the Parakeet decoding loop's cost per second of audio against a bare loop over the
//    same preprocessor, encoder and decoder sessions (scripted models, 80 ms frames).

#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "lumra/asr/nemotron.hpp"
#include "lumra/asr/parakeet.hpp"
#include "lumra/asr/server.hpp"
#include "lumra/runtime/runtime.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/fixtures.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "parakeet_mel.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumra;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<float> audio(double seconds) {
  std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    out[i] =
        static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * (180 + 40 * std::sin(t)) * t));
  }
  return out;
}

// Best of `rounds` rounds of `count` calls, in milliseconds per call.
template <class F>
double best_ms(int count, F&& f, int rounds = 5) {
  double best = 1e300;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) f();
    best = std::min(best, seconds_since(start) * 1000.0 / count);
  }
  return best;
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

int nemotron() {
  testing::TempDir dir;
  testing::write_file(dir / "model.gguf", "{}");
  fs::create_directories(dir / "cpu");
  fs::copy_file(LUMRA_ASR_TEST_SERVER, dir / "cpu/nemo-speech");
  ::chmod((dir / "cpu/nemo-speech").c_str(), 0755);
  auto loaded = asr::Nemotron::load(dir.path(), "en", runtime::Cpu{});
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().message().c_str());
    return 1;
  }
  asr::Nemotron& n = **loaded;
  std::printf("Nemotron request overhead (stand-in server, kept connection, best of 5)\n");
  for (const double seconds : {1.0, 8.0}) {
    const std::vector<float> samples = audio(seconds);
    const std::string wav = asr::server::wav(samples);
    const std::string body = asr::server::multipart_body(samples, "en");
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Authorization: Bearer " + n.server().key).c_str());
    headers = curl_slist_append(headers, ("Content-Type: multipart/form-data; boundary=" +
                                          asr::server::boundary(wav.size()))
                                             .c_str());
    headers = curl_slist_append(headers, "Expect:");
    const std::string url = n.server().url + "/v1/audio/transcriptions";
    std::string answer;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    const int count = seconds > 2 ? 50 : 200;
    bool ok = true;
    const double raw = best_ms(count, [&] {
      answer.clear();
      ok = ok && curl_easy_perform(curl) == CURLE_OK;
    });
    const double ours = best_ms(count, [&] { ok = ok && n.recognize(samples).has_value(); });
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (!ok) {
      std::fprintf(stderr, "a request failed\n");
      return 1;
    }
    std::printf("  %4.1f s of audio: recognizer %.3f ms, raw libcurl %.3f ms, ratio %.2f\n",
                seconds, ours, raw, ours / raw);
  }
  return 0;
}

// The sessions of a Parakeet folder run by hand: argmax steps with the durations, no
// boost, no scores, no checks.
class BareLoop {
 public:
  BareLoop(const fs::path& folder, std::size_t vocab, std::size_t blank)
      : vocab_(vocab), blank_(blank) {
    auto small = runtime::small_cpu_session();
    auto options = runtime::session(runtime::Cpu{});
    auto pre = runtime::commit_bytes(*small, asr::parakeet::preprocessor_model());
    auto enc = runtime::commit_file(*options, folder / "encoder-model.onnx");
    auto dec = runtime::commit_file(*options, folder / "decoder_joint-model.onnx");
    if (!pre || !enc || !dec) throw std::runtime_error("cannot load the sessions");
    pre_ = std::move(*pre);
    enc_ = std::move(*enc);
    dec_ = std::move(*dec);
  }

  std::size_t run(std::vector<float> samples) {
    const Ort::MemoryInfo cpu = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
    std::int64_t n = static_cast<std::int64_t>(samples.size());
    const std::array<std::int64_t, 2> wave = {1, n};
    const std::array<std::int64_t, 1> one = {1};
    std::array<Ort::Value, 2> in = {
        Ort::Value::CreateTensor<float>(cpu, samples.data(), samples.size(), wave.data(), 2),
        Ort::Value::CreateTensor<std::int64_t>(cpu, &n, 1, one.data(), 1)};
    const std::array<const char*, 2> pre_in = {"waveforms", "waveforms_lens"};
    const std::array<const char*, 2> pre_out = {"features", "features_lens"};
    auto features =
        pre_.Run(Ort::RunOptions{nullptr}, pre_in.data(), in.data(), 2, pre_out.data(), 2);
    std::array<Ort::Value, 2> enc_in = {std::move(features[0]), std::move(features[1])};
    const std::array<const char*, 2> enc_names = {"audio_signal", "length"};
    const std::array<const char*, 2> enc_out = {"outputs", "encoded_lengths"};
    auto encoded =
        enc_.Run(Ort::RunOptions{nullptr}, enc_names.data(), enc_in.data(), 2, enc_out.data(), 2);
    const auto shape = encoded[0].GetTensorTypeAndShapeInfo().GetShape();
    const auto t_out = static_cast<std::size_t>(shape[2]);
    const std::size_t frames = std::min<std::size_t>(
        static_cast<std::size_t>(encoded[1].GetTensorData<std::int64_t>()[0]), t_out);
    const float* data = encoded[0].GetTensorData<float>();
    std::vector<float> frame(1024), s1(1280, 0.0f), s2(1280, 0.0f);
    std::int32_t target = static_cast<std::int32_t>(blank_), target_length = 1;
    const std::array<std::int64_t, 3> frame_shape = {1, 1024, 1}, state_shape = {2, 1, 640};
    const std::array<std::int64_t, 2> target_shape = {1, 1};
    const std::array<const char*, 5> names = {"encoder_outputs", "targets", "target_length",
                                              "input_states_1", "input_states_2"};
    const std::array<const char*, 3> outs = {"outputs", "output_states_1", "output_states_2"};
    std::size_t steps = 0, emitted = 0;
    for (std::size_t t = 0; t < frames;) {
      for (std::size_t c = 0; c < 1024; ++c) frame[c] = data[c * t_out + t];
      std::array<Ort::Value, 5> inputs = {
          Ort::Value::CreateTensor<float>(cpu, frame.data(), frame.size(), frame_shape.data(), 3),
          Ort::Value::CreateTensor<std::int32_t>(cpu, &target, 1, target_shape.data(), 2),
          Ort::Value::CreateTensor<std::int32_t>(cpu, &target_length, 1, one.data(), 1),
          Ort::Value::CreateTensor<float>(cpu, s1.data(), s1.size(), state_shape.data(), 3),
          Ort::Value::CreateTensor<float>(cpu, s2.data(), s2.size(), state_shape.data(), 3)};
      auto out = dec_.Run(Ort::RunOptions{nullptr}, names.data(), inputs.data(), 5, outs.data(), 3);
      ++steps;
      const float* z = out[0].GetTensorData<float>();
      const std::size_t all = out[0].GetTensorTypeAndShapeInfo().GetElementCount();
      const std::size_t best = static_cast<std::size_t>(std::max_element(z, z + vocab_) - z);
      const std::size_t duration =
          static_cast<std::size_t>(std::max_element(z + vocab_, z + all) - (z + vocab_));
      if (best != blank_) {
        std::copy_n(out[1].GetTensorData<float>(), 1280, s1.begin());
        std::copy_n(out[2].GetTensorData<float>(), 1280, s2.begin());
        target = static_cast<std::int32_t>(best);
        ++emitted;
      }
      if (duration > 0) {
        t += duration;
        emitted = 0;
      } else if (best == blank_ || emitted >= 10) {
        ++t;
        emitted = 0;
      }
    }
    return steps;
  }

 private:
  Ort::Session pre_{nullptr}, enc_{nullptr}, dec_{nullptr};
  std::size_t vocab_, blank_;
};

int parakeet() {
  constexpr std::size_t kVocab = 1025;  // 1024 pieces and the blank
  testing::TempDir dir;
  std::string vocab;
  for (std::size_t i = 0; i < kVocab - 1; ++i) vocab += fmt::format("\u2581w{} {}\n", i, i);
  vocab += fmt::format("<blk> {}\n", kVocab - 1);
  testing::write_file(dir / "vocab.txt", vocab);
  // Every 80 ms frame emits one token and moves on.
  nlohmann::json rows = nlohmann::json::array();
  for (int f = 0; f < 256; ++f) {
    rows.push_back({{"frame", f}, {"token", 7 + f % 900}, {"duration", 1}});
  }
  const nlohmann::json spec = {
      {"out", dir.path().string()}, {"vocab", kVocab}, {"blank", kVocab - 1}, {"k", 2},
      {"max_frames", 256},          {"stride", 8},     {"rows", rows}};
  testing::write_file(dir / "spec.json", spec.dump());
  testing::run_python(LUMRA_PARAKEET_MODELS_PY, {"folder", (dir / "spec.json").string()});
  auto loaded = asr::Parakeet::load_files(dir.path(), runtime::Cpu{}, asr::parakeet::kEncoder,
                                          asr::parakeet::kDecoder);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().message().c_str());
    return 1;
  }
  asr::Parakeet& p = **loaded;
  BareLoop bare(dir.path(), kVocab, kVocab - 1);
  std::printf("Parakeet decoding (scripted models, best of 8 interleaved rounds)\n");
  for (const bool hints : {false, true}) {
    if (hints) {
      std::vector<std::string> terms;
      for (int i = 0; i < 16; ++i) terms.push_back(fmt::format("w{}w{}", 3 * i, 5 * i + 1));
      p.set_hints(terms);
    }
    const double seconds = 10.0;
    const std::vector<float> samples = audio(seconds);
    std::size_t steps = 0;
    // Interleaved rounds, so that a busy moment of the machine hits both alike.
    double ours = 1e300, raw = 1e300;
    for (int round = 0; round < 8; ++round) {
      ours = std::min(ours, best_ms(2, [&] { (void)p.recognize(samples); }, 1));
      raw = std::min(raw, best_ms(2, [&] { steps = bare.run(samples); }, 1));
    }
    std::printf(
        "  10 s, %s: recognizer %.3f ms per s of audio, bare loop %.3f ms, ratio %.2f "
        "(%zu decoder steps, %zu by the recognizer)\n",
        hints ? "16 hints" : "no hints", ours / seconds, raw / seconds, ours / raw, steps,
        p.decoder_steps());
  }
  return 0;
}

}  // namespace

int main() {
  if (const int rc = nemotron()) return rc;
  return parakeet();
}
