#pragma once

// The device's own language model, when an embedding host registers one: it refines lines
// translated on the device (thread "lumra-refine-device"), swapping a strictly checked
// better version in place, and it can serve the live notes as a chat backend. Nothing
// registers one on Linux; everything works without it.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lumra/base/channel.hpp"
#include "lumra/base/clock.hpp"
#include "lumra/engine/core/messages.hpp"
#include "lumra/engine/core/time.hpp"
#include "lumra/engine/orchestrate/error.hpp"
#include "lumra/engine/orchestrate/kept.hpp"
#include "lumra/translate/translator/chat.hpp"
#include "lumra/translate/translator/pairs.hpp"

namespace lumra::engine::orchestrate::refine {

namespace tr = lumra::translate::translator;

// The refining entry: a line's request messages and its present translation in, an
// improved text, no text, or an error out.
using Refiner = std::function<std::expected<std::optional<std::string>, Error>(
    const std::vector<tr::Message>& messages, std::string_view translation)>;
// The notes entry: an instruction, a request and a token limit in.
using Ask = std::function<std::expected<std::string, Error>(
    std::string_view instruction, std::string_view request, std::uint32_t max_tokens)>;

inline constexpr std::string_view kTwoMessages =
    "the device's model takes an instruction and a request";

// The device's model as a chat backend: exactly an instruction and a request.
class DeviceModel final : public tr::Chat {
 public:
  explicit DeviceModel(Ask ask) : ask_(std::move(ask)) {}
  [[nodiscard]] tr::Answer chat(tr::Messages messages, std::uint32_t max_tokens) override;

 private:
  Ask ask_;
};

// The two process-wide slots, each set at most once; false when already set.
bool register_refiner(Refiner refiner);
bool register_note_taker(Ask ask);
std::optional<Refiner> registered_refiner();
std::optional<DeviceModel> registered_note_taker();

struct Job {
  core::Line line;
  std::vector<tr::Message> messages;
  base::Instant heard;
};

// The line refined by the entry, or nothing when the entry fails, gives nothing new, or
// its answer does not pass the checks.
std::optional<core::Line> refined(const tr::PairPack& pack, const Refiner& refiner, const Job& job,
                                  const base::Clock& clock);

// The refiner of the thread that finishes lines. Dropping it ends the refiner thread
// once the job at hand is done.
class OnDevice {
 public:
  // Disabled.
  OnDevice() = default;
  // Runs when `wanted` and a device model is registered.
  // New versions go out through the kept lines' event sender.
  static OnDevice start(bool wanted, const tr::PairPack& pack, KeptRef kept,
                        core::ClockRef clock = core::real_clock_ref());
  // Runs with this entry.
  static OnDevice with(Refiner refiner, const tr::PairPack& pack, KeptRef kept,
                       core::ClockRef clock = core::real_clock_ref());

  OnDevice(OnDevice&&) noexcept = default;
  OnDevice& operator=(OnDevice&& other) noexcept;
  ~OnDevice();

  bool enabled() const { return jobs_.has_value(); }
  // Jobs handed over and not yet refined or dropped.
  std::uint32_t queued() const { return queued_ ? queued_->load() : 0; }
  // Takes only a line translated on the device into another language, without error.
  void polish(const core::Line& line, std::vector<tr::Message> messages, base::Instant heard);

 private:
  void stop();

  std::jthread thread_;
  std::optional<base::Sender<Job>> jobs_;
  std::shared_ptr<std::atomic<std::uint32_t>> queued_;
};

}  // namespace lumra::engine::orchestrate::refine
