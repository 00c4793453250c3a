#pragma once

// The Nemotron recogniser: its model runs in the local recogniser server that the load
// starts, and every recognition is a request to it. On a GPU a growing stretch can be
// streamed instead, with the plain request as the fallback for every stretch.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/asr/realtime.hpp"
#include "lumra/asr/recognizer.hpp"
#include "lumra/asr/server.hpp"

namespace lumra::asr {

class Nemotron final : public Recognizer {
 public:
  // Audio shorter than this (20 ms) is never sent.
  static constexpr std::size_t kFewestSamples = 320;

  [[nodiscard]] static std::expected<std::unique_ptr<Nemotron>, Error> load(
      const std::filesystem::path& folder, std::string_view language,
      const runtime::Accelerator& accelerator, const server::StartOptions& options = {});
  // The folder has a model file and a server program for the accelerator; starts nothing.
  static bool runs_on(const std::filesystem::path& folder, const runtime::Accelerator& accelerator);
  // The model file's size and 500 MB; 0 without a model file.
  static std::uint64_t gpu_memory_needed(const std::filesystem::path& folder);

  // Tokens of the words, Korean written numbers rewritten with digits.
  static Transcript transcript(const std::vector<server::Word>& words);
  // The words of the text spread evenly over the samples' duration.
  static Transcript spread(std::string_view text, std::size_t samples);

  std::string debug_text() const override;
  [[nodiscard]] std::expected<Transcript, Error> recognize(std::span<const float> samples) override;
  [[nodiscard]] std::expected<void, Error> set_language(std::string_view tag) override;
  Speed speed() const override { return speed_; }
  bool rough_timing() const override { return realtime_ != nullptr; }
  void forget() override;
  bool streams() const override { return realtime_ != nullptr; }
  bool repeats() const override { return false; }
  void feed(std::uint64_t position, std::span<const float> samples) override;
  [[nodiscard]] std::expected<Transcript, Error> recognize_at(std::uint64_t position,
                                                              std::span<const float> samples,
                                                              bool partial) override;

  const std::string& language() const { return language_; }
  server::Started& server() { return server_; }
  realtime::Realtime* realtime() { return realtime_.get(); }

 private:
  Nemotron(server::Started server, std::string language, bool gpu);

  std::unique_ptr<realtime::Realtime> realtime_;
  server::Started server_;
  std::string language_;
  Speed speed_;
};

}  // namespace lumra::asr
