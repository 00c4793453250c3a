#pragma once

// What a loaded Whisper recogniser holds, shared by its loading and recognition code.

#include <onnxruntime_cxx_api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "lumra/asr/whisper.hpp"
#include "lumra/runtime/runtime.hpp"

namespace lumra::asr::whisper {

inline constexpr std::string_view kDiagPrefix = "lumra-asr";

// The latest audio encoded, kept so that the same samples are not encoded twice.
struct Encoded {
  std::vector<float> samples;
  bool on_device = false;
  Ort::Value output{nullptr};
};

// The positional table of an encoder rewritten for short windows.
struct Window {
  std::vector<float> table;
  std::size_t width = 0;
};

struct CommittedEncoder {
  Ort::Session session{nullptr};
  std::optional<Window> window;
};

Error inference(const runtime::Error& e);

// Far beyond any vocabulary, token table or generation settings of a model.
inline constexpr std::size_t kLargestTextFile = 64u << 20;

// A model's text file whole, keeping the system's error; EFBIG past kLargestTextFile.
[[nodiscard]] std::expected<std::string, std::error_code> read_all(
    const std::filesystem::path& path);

[[nodiscard]] std::expected<Ort::Session, Error> commit(const runtime::Accelerator& accelerator,
                                                        const std::filesystem::path& path);
[[nodiscard]] std::expected<CommittedEncoder, Error> commit_encoder(
    const runtime::Accelerator& accelerator, const std::filesystem::path& path);
[[nodiscard]] std::expected<Ort::Session, Error> commit_decoder(
    const runtime::Accelerator& accelerator, const std::filesystem::path& path);

// A shape as a bracketed list, symbolic dimensions as -1.
std::string shape_text(const std::vector<std::int64_t>& shape);

}  // namespace lumra::asr::whisper

namespace lumra::asr {

struct Whisper::State {
  Speed speed = Speed::TooSlow;
  std::optional<whisper::Encoded> encoded;
  Ort::Session preprocessor{nullptr};
  Ort::Session encoder{nullptr};
  std::optional<whisper::Window> window;
  Ort::Session decoder{nullptr};
  std::vector<std::string> pieces;
  std::array<std::int64_t, 3> prompt{};
  // `previous`, hints, joins, context, misled, context_off, ranks and languages.
  whisper::Prompts prompts;
  whisper::Rules rules;
  std::vector<std::string> cache_inputs;
  std::vector<std::string> decoder_outputs;
  runtime::Accelerator accelerator;
  runtime::Accelerator decoder_on;
  std::optional<std::filesystem::path> cpu_encoder;
  bool on_device = false;
  std::int64_t heads = 0;
  std::int64_t head_dim = 0;
  ONNXTensorElementDataType cache_type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
  std::size_t bands = 80;
  Runs runs;
};

}  // namespace lumra::asr
