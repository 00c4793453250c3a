#pragma once

// The listening body up to the listening loop, and the clean-up after it: audio is
// opened before models load and held meanwhile, so the first words are not lost.

#include <atomic>
#include <deque>
#include <expected>
#include <optional>
#include <string>

#include "lumra/engine/core/loading.hpp"

namespace lumra::engine::core {

// The most frames held while models load: 20 s.
inline constexpr std::size_t kHeldFrames = 625;

void listen(ListenContext& context, EngineConfig& config,
            const std::shared_ptr<const Services>& services, const RecognitionHints& hints,
            const Flag& stop);

[[nodiscard]] std::expected<void, Error> load_and_hear(
    EngineConfig& config, ListenContext& context, const std::shared_ptr<const Services>& services,
    const RecognitionHints& hints, const Flag& stop, std::optional<HandOver> audio,
    const std::function<std::optional<HandOver>()>& take_held);

std::optional<HandOver> hold(AudioBox audio, const std::atomic<bool>& loaded,
                             const ListenContext& context, const std::atomic<bool>& stop);

}  // namespace lumra::engine::core
