#pragma once

// Stand-ins for what speech synthesis reads with: a system synthesizer whose voices and
// answers the test sets, and neural voices (stock and Korean) that say what they did.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lumra/platform/voices.hpp"
#include "lumra/speech/neural.hpp"
#include "lumra/testing/recorder.hpp"

namespace lumra::speech::fakes {

namespace pv = platform::voices;

inline pv::Voice system_voice(std::string name, std::vector<std::string> languages,
                              pv::Gender gender = pv::Gender::Unspecified,
                              pv::Quality quality = pv::Quality::Default,
                              std::uint32_t traits = 0) {
  return pv::Voice{"id:" + name, name, std::move(languages), gender, quality, traits};
}

// Answers every utterance with one buffer of `level` in 16-bit samples (as many as the
// text has bytes, times 100) and then the end, on the caller's thread, unless told
// otherwise.
class Synthesizer final : public pv::Synthesizer {
 public:
  using Respond = std::function<void(const pv::Utterance&, const pv::BufferCallback&)>;

  std::vector<pv::Voice> list;
  std::map<std::string, std::string> defaults;  // tag → identifier
  Respond respond = [](const pv::Utterance& u, const pv::BufferCallback& buffer) {
    std::vector<std::int16_t> samples(u.text.size() * 100, 8192);
    buffer(pv::Buffer{true, 22050, platform::audio::SampleFormat::I16,
                      static_cast<std::uint32_t>(samples.size()), 1, samples.data()});
    buffer(pv::Buffer{});
  };

  std::vector<pv::Voice> voices() override { return list; }
  std::optional<std::string> default_voice(std::string_view tag) override {
    auto it = defaults.find(std::string(tag));
    if (it == defaults.end()) return std::nullopt;
    return it->second;
  }
  pv::Rates rates() const override { return {80, 175, 450}; }
  [[nodiscard]] std::expected<void, base::Error> write(const pv::Utterance& utterance,
                                                       pv::BufferCallback buffer) override {
    {
      std::lock_guard lk(mu_);
      utterances_.push_back(utterance);
      last_ = buffer;
    }
    respond(utterance, buffer);
    return {};
  }
  void stop() override {
    std::lock_guard lk(mu_);
    ++stops_;
  }

  std::vector<pv::Utterance> utterances() const {
    std::lock_guard lk(mu_);
    return utterances_;
  }
  int stops() const {
    std::lock_guard lk(mu_);
    return stops_;
  }
  // The callback of the latest utterance, for answers that come later.
  pv::BufferCallback last() const {
    std::lock_guard lk(mu_);
    return last_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<pv::Utterance> utterances_;
  pv::BufferCallback last_;
  int stops_ = 0;
};

// A stock voice of one language whose audio is `level` repeated once per text byte.
class StockVoice final : public speech::StockVoice {
 public:
  StockVoice(std::string code, testing::Recorder& calls, bool fails)
      : code_(std::move(code)), calls_(calls), fails_(fails) {}
  [[nodiscard]] std::expected<void, Error> use_voice(
      const std::optional<std::string>& wanted) override {
    current_ = wanted.value_or("basic");
    return {};
  }
  [[nodiscard]] std::expected<Speech, Error> synthesize(std::string_view text, double) override {
    calls_.add("stock " + code_ + " " + current_ + ": " + std::string(text));
    if (fails_) return std::unexpected(Error::synthesis("the stock voice failed"));
    return Speech{std::vector<float>(text.size(), 0.25f), 24000};
  }

 private:
  std::string code_;
  testing::Recorder& calls_;
  bool fails_;
  std::string current_ = "basic";
};

// The Korean voice speaks in pieces of 1920 samples, one per two text bytes; it can be
// told to fail after some pieces.
class KoreanVoice final : public speech::KoreanVoice {
 public:
  KoreanVoice(testing::Recorder& calls, double pace, std::optional<int> fail_after)
      : calls_(calls), pace_(pace), fail_after_(fail_after) {}
  [[nodiscard]] std::expected<Pace, Error> speak_paced(std::string_view text,
                                                       const SpeechSink& sink) override {
    calls_.add("korean: " + std::string(text));
    const int pieces = static_cast<int>(text.size() / 2) + 1;
    for (int i = 0; i < pieces; ++i) {
      if (fail_after_ && i == *fail_after_)
        return std::unexpected(Error::synthesis("the Korean voice's decoder stopped"));
      sink(Speech{std::vector<float>(1920, 0.5f), 24000});
    }
    return Pace{static_cast<std::uint64_t>(pieces), pace_, 0.01};
  }
  double pace() const override { return pace_; }
  std::string accelerator() const override { return "CPU"; }

 private:
  testing::Recorder& calls_;
  double pace_;
  std::optional<int> fail_after_;
};

// Neural voices installed for the languages the test names.
class NeuralVoices final : public speech::NeuralVoices {
 public:
  std::map<std::string, std::vector<std::string>> stock;  // code → voice ids
  std::map<std::string, bool> stock_fails;                // code → its voice fails to load
  std::map<std::string, bool> stock_synthesis_fails;      // code → its voice fails to speak
  bool korean = false;
  double korean_pace = 0.05;
  bool korean_loads = true;
  std::optional<int> korean_fail_after;
  testing::Recorder calls;

  std::optional<std::string> stock_language(std::string_view tag) const override {
    const std::string code = primary_subtag(tag);
    if (code == "en" || code == "es" || code == "ja" || code == "zh") return code;
    return std::nullopt;
  }
  bool installed(const Path&, std::string_view tag) const override {
    const std::string code = primary_subtag(tag);
    return code == "ko" ? korean : stock.contains(code);
  }
  std::vector<std::string> installed_voices(const Path&, std::string_view tag) const override {
    const std::string code = primary_subtag(tag);
    if (code == "ko")
      return korean ? std::vector<std::string>{"kf_sohee"} : std::vector<std::string>{};
    auto it = stock.find(code);
    return it == stock.end() ? std::vector<std::string>{} : it->second;
  }
  std::string display_name(std::string_view id) const override {
    return "Stock " + std::string(id);
  }
  [[nodiscard]] std::expected<std::unique_ptr<speech::StockVoice>, Error> load_stock(
      const Path&, std::string_view code, bool prefer_full,
      const std::optional<std::string>& wanted) override {
    calls.add("load " + std::string(code) + (prefer_full ? " full " : " quantized ") +
              wanted.value_or("-"));
    if (stock_fails[std::string(code)])
      return std::unexpected(Error::synthesis("a style file of the wrong size"));
    return std::make_unique<StockVoice>(std::string(code), calls,
                                        stock_synthesis_fails[std::string(code)]);
  }
  bool korean_installed(const Path&) const override { return korean; }
  bool korean_runs_in(const Path&) const override { return korean; }
  [[nodiscard]] std::expected<std::unique_ptr<speech::KoreanVoice>, Error> load_korean(
      const Path&) override {
    calls.add("load korean");
    if (!korean_loads) return std::unexpected(Error::synthesis("talker_cache.onnx not found"));
    return std::make_unique<KoreanVoice>(calls, korean_pace, korean_fail_after);
  }
};

}  // namespace lumra::speech::fakes
