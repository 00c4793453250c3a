#include "session.hpp"
#include "lumra/base/error.hpp"

#include <cstdint>
#include <span>

namespace lumra::vad::detail {

std::expected<Ort::Session, Error> small_session_from_bytes(std::string_view bytes) {
  LUMRA_TRY(options, runtime::small_cpu_session());
  return runtime::commit_bytes(
      *options, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<Ort::Session, Error> small_session_from_file(const std::filesystem::path& path) {
  LUMRA_TRY(options, runtime::small_cpu_session());
  return runtime::commit_file(*options, path);
}

}  // namespace lumra::vad::detail
