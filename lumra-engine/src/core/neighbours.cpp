#include "lumra/engine/core/neighbours.hpp"

#include <array>

namespace lumra::engine::core {

namespace {

const std::array<PairPack, 14> kPacks = {{
    {"en-ko", "en", "ko"},
    {"ko-en", "ko", "en"},
    {"ko-ja", "ko", "ja"},
    {"ko-zh", "ko", "zh"},
    {"ko-es", "ko", "es"},
    {"en-ja", "en", "ja"},
    {"en-zh", "en", "zh"},
    {"en-es", "en", "es"},
    {"ja-en", "ja", "en"},
    {"zh-en", "zh", "en"},
    {"es-en", "es", "en"},
    {"ja-ko", "ja", "ko"},
    {"zh-ko", "zh", "ko"},
    {"es-ko", "es", "ko"},
}};

}  // namespace

std::span<const PairPack> builtin_packs() { return kPacks; }

std::optional<PairPack> pack(std::string_view name) {
  for (const auto& p : kPacks) {
    if (p.name == name) return p;
  }
  return std::nullopt;
}

std::optional<PairPack> PairPack::reverse() const { return pack(target + "-" + source); }

ServerConfig ServerConfig::make(std::filesystem::path program, std::filesystem::path model) {
  ServerConfig config;
  config.program = std::move(program);
  config.model = std::move(model);
  return config;
}

}  // namespace lumra::engine::core
