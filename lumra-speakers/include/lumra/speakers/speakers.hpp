#pragma once

// Speakers told apart: an embedding model turns a stretch of 16 kHz speech into a unit
// vector, and online clusters of those vectors are the numbered speakers.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "lumra/speakers/cluster.hpp"
#include "lumra/speakers/error.hpp"

namespace lumra::speakers {

// One ONNX Runtime session of the speaker-embedding model ("audio_signal" and "length"
// in, "embs" out). Used by one thread at a time.
class Embedder {
 public:
  [[nodiscard]] static std::expected<Embedder, Error> load(const std::filesystem::path& path);

  Embedder(Embedder&&) noexcept;
  Embedder& operator=(Embedder&&) noexcept;
  ~Embedder();

  // A unit-length embedding as wide as the model's output; nothing below 400 samples.
  [[nodiscard]] std::expected<std::optional<std::vector<float>>, Error> embed(
      std::span<const float> samples);

 private:
  struct Impl;
  explicit Embedder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The speaker set of a session: raw 16 kHz audio in, speaker numbers out. After each
// operation the caller takes the merges it caused (`take_merges`) to relabel lines.
class Speakers {
 public:
  // A known count of speakers (not 0) fixes their number.
  [[nodiscard]] static std::expected<Speakers, Error> load(const std::filesystem::path& path,
                                                           std::optional<std::uint32_t> expected);

  [[nodiscard]] std::expected<std::optional<SpeakerNumber>, Error> assign(
      std::span<const float> samples);
  // A quick label for an open line; the clusters stay as they are.
  [[nodiscard]] std::expected<std::optional<SpeakerNumber>, Error> guess(
      std::span<const float> samples);
  // True when speaker a was folded into speaker b.
  bool merge(SpeakerNumber a, SpeakerNumber b);
  // Whether two stretches are judged to come from different speakers.
  [[nodiscard]] std::expected<bool, Error> differ(std::span<const float> x,
                                                  std::span<const float> y);
  std::vector<SpeakerNumber> ranked(SpeakerNumber n) const { return clusters_.ranked(n); }

  std::vector<Merge> take_merges() { return clusters_.take_merges(); }
  const Clusters& clusters() const { return clusters_; }
  std::optional<std::uint32_t> expected() const { return expected_; }

 private:
  Speakers(std::optional<std::uint32_t> expected, Embedder embedder)
      : expected_(expected), embedder_(std::move(embedder)), clusters_(expected) {}

  std::optional<std::uint32_t> expected_;
  Embedder embedder_;
  Clusters clusters_;
};

}  // namespace lumra::speakers
