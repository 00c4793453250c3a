#include "lumra/engine/core/placeholder.hpp"

namespace lumra::engine::core {

std::expected<asr::Transcript, asr::Error> Placeholder::recognize(std::span<const float>) {
  return std::unexpected(asr::Error::plain(failure_));
}
std::expected<void, asr::Error> Placeholder::check() {
  return std::unexpected(asr::Error::plain(failure_));
}
std::expected<std::optional<asr::LanguageGuess>, asr::Error> Placeholder::identify(
    std::span<const float>) {
  return std::nullopt;
}
std::expected<std::optional<asr::LanguageGuess>, asr::Error> Placeholder::identify_among(
    std::span<const float>, std::span<const std::string>) {
  return std::nullopt;
}
std::expected<void, asr::Error> Placeholder::set_language(std::string_view tag) {
  return std::unexpected(asr::Error::plain("cannot switch to " + asr::quoted(tag)));
}
std::expected<asr::Transcript, asr::Error> Placeholder::recognize_at(std::uint64_t,
                                                                     std::span<const float>, bool) {
  return std::unexpected(asr::Error::plain(failure_));
}

}  // namespace lumra::engine::core
