#pragma once

// Voice and background separation of live 16 kHz audio with the mask model
// "voices.onnx", a fifth of the untouched input mixed back in.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "lumra/separate/error.hpp"
#include "lumra/separate/stream.hpp"

namespace lumra::separate {

inline constexpr std::string_view kModelFile = "voices.onnx";

// One ONNX Runtime session of the separation model: inputs "m0".."m2", outputs "s0".."s2".
class Model final : public Masker {
 public:
  // The folder's "voices.onnx".
  [[nodiscard]] static std::expected<Model, Error> load(const std::filesystem::path& folder);
  // The model carried inside the program.
  [[nodiscard]] static std::expected<Model, Error> builtin();

  Model(Model&&) noexcept;
  Model& operator=(Model&&) noexcept;
  ~Model() override;

  [[nodiscard]] std::expected<Masks, Error> masks(std::span<const float> m0,
                                                  std::span<const float> m1,
                                                  std::span<const float> m2,
                                                  std::size_t frames) override;

 private:
  struct Impl;
  explicit Model(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether separation runs fast enough: two measuring windows of at least 5 s of audio
// in a row that took more than half their duration mean it does not.
class Load {
 public:
  using Duration = std::chrono::nanoseconds;
  // Whether the device still keeps up. Overflowing the window's sums throws.
  bool add(Duration heard, Duration spent);

 private:
  Duration heard_{0};
  Duration spent_{0};
  std::uint32_t slow_ = 0;
};

class Separator {
 public:
  [[nodiscard]] static std::expected<Separator, Error> load(const std::filesystem::path& folder);
  // With the model carried inside the program.
  [[nodiscard]] static std::expected<Separator, Error> builtin();
  // Any masker in place of the model.
  explicit Separator(std::unique_ptr<Masker> masker);

  // One frame of input at a time; the output samples that became ready.
  [[nodiscard]] std::expected<std::vector<float>, Error> push(std::span<const float> samples);
  // The remaining output; afterwards the separator starts again from the beginning.
  [[nodiscard]] std::expected<std::vector<float>, Error> finish();
  bool keeps_up() const { return keeps_up_; }

 private:
  float mix(float separated);

  Stream stream_;
  std::deque<float> dry_;
  Load load_;
  float dry_mix_ = 0.2f;
  bool keeps_up_ = true;
};

}  // namespace lumra::separate
