#pragma once

// The model linked into the application, held in a slot. Each request runs on a
// short-lived thread of its own so the caller can give up on a model that stops
// answering; a marker file lies on disk while any call is inside the model, so a
// crash inside it is noticed at the next start; after such trouble the in-process
// path stays off for the rest of the run and the separate server translates.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "lumra/base/thread.hpp"
#include "lumra/llama/config.hpp"
#include "lumra/translate/translator/chat.hpp"

namespace lumra::llama {

using translate::translator::Answer;
using translate::translator::Chat;
using translate::translator::Error;
using translate::translator::MaybeAnswer;
using translate::translator::Message;
using translate::translator::Messages;
using translate::translator::OnPiece;
using translate::translator::Until;

using StopFlag = std::atomic<bool>;

// A model inside the application; shareable between threads.
class InProcessModel : public Chat {
 public:
  // Ends the answer in progress as soon as it can; from any thread.
  virtual void stop() = 0;
  // Tokens per second of recent answers; none until one was measured.
  [[nodiscard]] virtual std::optional<float> generation_speed() = 0;
  // `on_piece` gets each new piece of text, `until` is asked while decoding; nothing
  // when it gave up.
  [[nodiscard]] virtual MaybeAnswer chat_streaming_until(Messages messages,
                                                         std::uint32_t max_tokens,
                                                         const OnPiece& on_piece,
                                                         const Until& until) = 0;
};

using Loader = std::function<std::expected<std::unique_ptr<InProcessModel>, Error>(
    const ServerConfig& config, const StopFlag& stop)>;

// Registers the process's loader; only the first call counts.
void set_in_process(Loader loader);

// Turns the in-process path off for this run; only the first reason is kept.
void turn_off(FallbackCode code);

// Nothing registered, the registered loader, or why the path is off.
using LoaderState = std::variant<std::monostate, Loader, FallbackCode>;
// Unless `force`, a request thread left inside the model for 3 s or more first turns
// the path off ("stopped-answering"); with `force` a recorded reason is passed over.
LoaderState loader(bool force);

// True when the last run left the marker (the path goes off for this run, the
// marker goes); from now on calls inside the model keep the marker at `marker`.
bool watch_crashes(const std::filesystem::path& marker);

// One call inside the model: the marker is on disk while any call is inside.
class Inside {
 public:
  [[nodiscard]] static Inside enter();
  Inside(Inside&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;
  Inside& operator=(Inside&&) = delete;
  ~Inside();

 private:
  Inside() = default;
  bool held_ = true;
};

// How many slots hold a model now.
std::size_t loaded_count();

enum class SlotEnd : std::uint8_t { Done, TimedOut, StoppedAnswering };

struct SlotOutcome {
  SlotEnd end = SlotEnd::Done;
  MaybeAnswer result;  // for Done
};

class Slot {
 public:
  explicit Slot(std::unique_ptr<InProcessModel> model);
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot();

  // The model, or why there is none any more.
  [[nodiscard]] std::expected<std::shared_ptr<InProcessModel>, Error> model();

  // Takes the model out and aborts its request.
  void stop();

  // One request on a thread of its own, within `limit`; a model silent for
  // `patience` counts as stuck. Pieces and `until` run on the calling thread.
  [[nodiscard]] SlotOutcome run(std::chrono::nanoseconds limit, std::chrono::nanoseconds patience,
                                Messages messages, std::uint32_t max_tokens, const Until& until,
                                const OnPiece& on_piece);

 private:
  struct Life;

  std::mutex mu_;
  std::shared_ptr<InProcessModel> model_;
  std::shared_ptr<Life> life_;
  std::atomic<bool> stuck_{false};
  // The request threads, asked to stop and joined when the slot goes.
  base::Crew requests_;
};

// Loads a model into a new slot, inside the model for the whole load.
[[nodiscard]] std::expected<std::shared_ptr<Slot>, Error> load(const ServerConfig& config,
                                                               const Loader& loader,
                                                               const StopFlag& stop);

}  // namespace lumra::llama
