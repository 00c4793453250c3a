#pragma once

#include <onnxruntime_cxx_api.h>

#include <expected>
#include <filesystem>
#include <string_view>

#include "lumra/vad/error.hpp"

namespace lumra::vad::detail {

// Small CPU sessions (one intra-op thread) committed from bytes or from a file.
[[nodiscard]] std::expected<Ort::Session, Error> small_session_from_bytes(std::string_view bytes);
[[nodiscard]] std::expected<Ort::Session, Error> small_session_from_file(
    const std::filesystem::path& path);

template <class F>
auto ort_guard(F&& f) {
  return runtime::ort_try(std::forward<F>(f));
}

}  // namespace lumra::vad::detail
