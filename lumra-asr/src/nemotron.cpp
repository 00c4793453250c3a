#include "lumra/asr/nemotron.hpp"

#include <fmt/format.h>

#include <cmath>
#include <system_error>
#include <utility>

#include "lumra/asr/korean_numbers.hpp"
#include "lumra/base/error.hpp"
#include "lumra/base/text.hpp"

namespace lumra::asr {

namespace fs = std::filesystem;

Nemotron::Nemotron(server::Started server, std::string language, bool gpu)
    : server_(std::move(server)),
      language_(std::move(language)),
      speed_(gpu ? Speed::RealTime : Speed::Limited) {
  if (gpu) {
    realtime_ = std::make_unique<realtime::Realtime>(server_.key, server_.port);
  }
}

std::expected<std::unique_ptr<Nemotron>, Error> Nemotron::load(
    const fs::path& folder, std::string_view language, const runtime::Accelerator& accelerator,
    const server::StartOptions& options) {
  LUMRA_TRY(started, server::start(folder, accelerator, options));
  return std::unique_ptr<Nemotron>(
      new Nemotron(std::move(*started), std::string(language), runtime::is_gpu(accelerator)));
}

bool Nemotron::runs_on(const fs::path& folder, const runtime::Accelerator& accelerator) {
  if (!server::model_file(folder)) return false;
  std::string sub;
  if (std::holds_alternative<runtime::Cpu>(accelerator)) {
    sub = "cpu";
  } else if (std::holds_alternative<runtime::Cuda>(accelerator)) {
    sub = "cuda";
  } else {
    return false;
  }
  return server::find_exe(folder / sub, server::kProgram, server::kProgramDepth).has_value();
}

std::uint64_t Nemotron::gpu_memory_needed(const fs::path& folder) {
  const auto model = server::model_file(folder);
  if (!model) return 0;
  std::error_code ec;
  const auto size = fs::file_size(*model, ec);
  return ec ? 0 : size + 500000000;
}

Transcript Nemotron::transcript(const std::vector<server::Word>& words) {
  std::vector<TimedWord> pairs;
  pairs.reserve(words.size());
  for (const server::Word& w : words) pairs.push_back({w.word, w.start});
  const std::vector<TimedWord> rewritten = written_numbers(pairs);
  Transcript out;
  std::size_t j = 0;
  for (const TimedWord& r : rewritten) {
    while (j + 1 < words.size() && words[j].start < r.start) ++j;
    std::optional<float> logprob;
    if (j < words.size() && words[j].confidence && *words[j].confidence > 0.0f) {
      logprob = std::log(*words[j].confidence);
    }
    out.tokens.push_back(Token{" " + r.text, logprob, r.start});
  }
  return out;
}

Transcript Nemotron::spread(std::string_view text, std::size_t samples) {
  std::vector<std::string> parts;
  std::string current;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = base::text::next_char(text, pos);
    if (base::text::is_white_space(c)) {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      base::text::append_utf8(current, c);
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  if (parts.empty()) return {};
  const double duration = static_cast<double>(samples) / static_cast<double>(kSampleRate);
  const double step = duration / static_cast<double>(parts.size());
  std::vector<server::Word> words;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    words.push_back(
        {std::move(parts[i]), static_cast<float>(static_cast<double>(i) * step), std::nullopt});
  }
  return transcript(words);
}

std::string Nemotron::debug_text() const {
  return fmt::format("Nemotron {{ url: {}, language: {}, streams: {}, .. }}", server_.url,
                     asr::quoted(language_), realtime_ != nullptr);
}

std::expected<Transcript, Error> Nemotron::recognize(std::span<const float> samples) {
  if (samples.size() < kFewestSamples) return Transcript{};
  LUMRA_TRY(words, server::transcribe(server_, samples, language_));
  return transcript(*words);
}

std::expected<void, Error> Nemotron::set_language(std::string_view tag) {
  language_ = std::string(tag);
  return {};
}

void Nemotron::forget() {
  if (realtime_) realtime_->forget();
}

void Nemotron::feed(std::uint64_t position, std::span<const float> samples) {
  if (realtime_) realtime_->feed(position, samples);
}

std::expected<Transcript, Error> Nemotron::recognize_at(std::uint64_t position,
                                                        std::span<const float> samples,
                                                        bool partial) {
  if (samples.size() < kFewestSamples) return Transcript{};
  const std::string subtag = primary_subtag(language_);
  if (!realtime_) return recognize(samples);
  // A streaming failure is never passed on: the stretch goes as a plain request.
  if (partial) {
    auto text = realtime_->partial(position, samples, subtag);
    if (!text) return recognize(samples);
    return spread(*text, samples.size());
  }
  auto final = realtime_->finish(position, samples, subtag);
  if (!final) return recognize(samples);
  if (final->words.empty()) return spread(final->text, samples.size());
  const float duration = static_cast<float>(samples.size()) / static_cast<float>(kSampleRate);
  std::vector<server::Word> kept;
  for (server::Word& w : final->words) {
    if (w.start < duration) kept.push_back(std::move(w));
  }
  return transcript(kept);
}

}  // namespace lumra::asr
