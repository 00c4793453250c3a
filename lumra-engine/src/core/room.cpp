#include "lumra/engine/core/room.hpp"

#include <fmt/format.h>

#include <system_error>

#include "lumra/engine/core/loading.hpp"
#include "lumra/engine/core/recovery.hpp"

namespace lumra::engine::core {

namespace {

constexpr std::uint64_t kMegabyte = 1'000'000;
constexpr std::uint64_t kMargin = 600'000'000;
constexpr std::uint64_t kWhisperShare = 350'000'000;

// An unreadable file counts as empty.
std::uint64_t model_bytes(const std::filesystem::path& path) {
  std::error_code error;
  auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

bool server_running(const EngineConfig& config, const Services& services) {
  return services.server_running && services.server_running(config.server);
}

std::uint64_t recognizer_part(const EngineConfig& config, const Services& services) {
  if (is_cpu(config.accelerator)) return 0;
  auto family = config.family_in_force();
  if (config.pooled() && runtime::is_gpu(config.accelerator)) {
    kept::Key key{config.model_dir, config.spoken(), config.accelerator, std::nullopt};
    if (config.microphone->pool().has_or_loads(key)) return 0;
    if (services.reverse->holds_exact(key)) return 0;
  }
  return services.families->gpu_memory_needed(family, config.model_dir);
}

}  // namespace

std::string NoRoomAlongside::debug_text() const {
  return fmt::format("NoRoomAlongside {{ free_mb: {}, needed_mb: {} }}",
                     free_mb ? fmt::format("Some({})", *free_mb) : std::string("None"), needed_mb);
}

std::expected<void, NoRoomAlongside> room_alongside(const EngineConfig& config,
                                                    const Services& services) {
  std::uint64_t translation = 0;
  if (config.gpu_layered() && !(server_running(config, services) && config.server_choice)) {
    translation = model_bytes(config.server.model) / 3 * 2;
  }
  std::uint64_t total = translation + recognizer_part(config, services);
  if (total == 0) return {};
  return std::unexpected(NoRoomAlongside{std::nullopt, (total + kMargin) / kMegabyte});
}

std::uint64_t room_to_switch(const EngineConfig&, const EngineConfig&) { return 0; }

bool server_loaded(const EngineConfig& config, const Services& services) {
  if (config.warm && config.warm->has_server(config.server)) return true;
  if (config.server_choice && server_running(config, services)) return true;
  return !loads_apart(config);
}

std::optional<ExpectedWhisper> expected_check(const EngineConfig& config) {
  if (!config.microphone || config.microphone->lends) return std::nullopt;
  if (!config.reverse || config.reverse->kind != ReverseSpeech::Kind::Model) return std::nullopt;
  auto family = config.family_in_force();
  if (config.same_language || (family != Family::Parakeet && family != Family::System)) {
    return std::nullopt;
  }
  if (config.microphone->on() || !runtime::is_gpu(config.accelerator)) return std::nullopt;
  auto pair = check_for(config);
  if (!pair || for_language(pair->pack.source) != Family::Whisper) return std::nullopt;
  kept::Key key{config.reverse->folder, pair->pack.source, config.accelerator, std::nullopt};
  auto number = config.microphone->pool().expect(key);
  if (!number) return std::nullopt;
  return ExpectedWhisper(config.microphone->arrangement(), *number);
}

std::string memory_line(const EngineConfig& config, const Services& services) {
  auto& families = *services.families;
  auto family = config.family_in_force();
  std::uint64_t main = families.gpu_memory_needed(family, config.model_dir);
  if (family == Family::Whisper) main = main > kWhisperShare ? main - kWhisperShare : 0;

  std::string fallback = "no fallback";
  if (family == Family::Parakeet) {
    if (auto which = fallback_for(config)) {
      auto needed = families.gpu_memory_needed(which->first, which->second);
      if (needed > 0) fallback = fmt::format("the fallback left out ({} MB)", needed / kMegabyte);
    }
  }

  std::uint64_t other = 0;
  if (config.translates() && (family == Family::Parakeet || family == Family::System) &&
      config.reverse && config.reverse->kind == ReverseSpeech::Kind::Model &&
      !(config.microphone && config.microphone->on()) && check_for(config)) {
    other = families.gpu_memory_needed(Family::Whisper, config.reverse->folder) / kMegabyte;
  }

  std::uint64_t beside = 0;
  if (std::holds_alternative<runtime::DirectMl>(config.accelerator) && config.translates() &&
      config.gpu_layered() && !server_loaded(config, services)) {
    beside = model_bytes(config.server.model) / 1'500'000;
  }
  return fmt::format(
      "recognition on {} ({} MB), {}; {}, {} MB kept for the other side's check, {} MB for "
      "translation loading beside it",
      runtime::display_text(config.accelerator), main / kMegabyte, fallback, "free memory unknown",
      other, beside);
}

}  // namespace lumra::engine::core
