#pragma once

// The Korean voice's sampling rule, open to its tests.

#include <cstdint>
#include <span>

namespace lumra::speech::korean {

// One index drawn from the 50 highest finite logits at temperature 0.9 with the
// SplitMix64 generator `state`, advanced once; 0, and no step, when none is finite.
std::size_t sample(std::span<const float> logits, std::uint64_t& state);
// Each distinct code made so far weighs 1.05 times less.
void penalise(std::span<float> logits, std::span<const std::int64_t> history);

}  // namespace lumra::speech::korean
