#pragma once

// One local model server: the llama-server child (started with a fresh access key on
// a loopback port it chooses, its log read for the port and the backend, watched,
// health-checked, killed also when this process dies), or the model inside the
// application when the plan puts it there. It answers chat requests within a time
// budget that follows how long answers take.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/llama/backend.hpp"
#include "lumra/llama/config.hpp"
#include "lumra/llama/process.hpp"
#include "lumra/llama/slot.hpp"

namespace lumra::llama {

// The time allowed for one answer.
struct Budget {
  Duration floor{0};
  Duration ceiling{0};
  Duration current{0};

  static Budget make(Duration base, std::optional<Backend> backend);
  // Rises at once to three times `took` (within the bounds), falls by a quarter of
  // the gap per answer.
  void answered(Duration took);
  // Doubles `current` up to the ceiling; false when already there.
  bool more_time();

  bool operator==(const Budget&) const = default;
};

// The child's log as the reader saw it.
class Output {
 public:
  static constexpr std::size_t kLines = 20;

  // Parses a line for the port and the backend while no port is known, and keeps it.
  void take(std::string line);
  // The kept lines joined with "\n".
  std::string recent() const;
  std::optional<std::uint16_t> port() const;
  std::optional<Backend> backend() const;
  // The reader saw the end of the log.
  void close();
  // Waits up to `limit` for the end of the log; true when it came.
  bool wait_closed(Duration limit) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable closed_cv_;
  bool closed_ = false;
  std::deque<std::string> lines_;
  std::optional<std::uint16_t> port_;
  std::optional<Backend> backend_;
};

// The port of a "listening on ... 127.0.0.1:PORT" line.
std::optional<std::uint16_t> listening_port(std::string_view line);

// The access key of one start: 16 random bytes as 32 lowercase hex digits.
[[nodiscard]] std::expected<std::string, Error> access_key();

// The arguments the child is started with.
std::vector<std::string> server_arguments(const ServerConfig& config,
                                          const std::optional<Device>& device);

// The request body of a chat completion (keys in alphabetical order).
std::string request_body(Messages messages, std::uint32_t max_tokens, bool streamed,
                         bool base_model);

// A look at the server's request loop.
struct Probe {
  enum class Kind : std::uint8_t { NoAnswer, Working, Unclear };
  Kind kind = Kind::Unclear;
  std::string message;      // NoAnswer
  bool processing = false;  // Working: a request was still processed at the end

  bool operator==(const Probe&) const = default;
};

// Lets another thread kill the child or stop the in-process model without the handle.
struct ServerStopper {
  std::shared_ptr<Process> process;
  std::shared_ptr<Slot> slot;
  void stop() const;
};

class LlamaServer final : public Chat {
 public:
  // Starts the model inside the application or the child, as the plan says, unless
  // `stop` becomes true first.
  [[nodiscard]] static std::expected<std::shared_ptr<LlamaServer>, Error> start_unless(
      const ServerConfig& config, const StopFlag& stop);

  LlamaServer(const LlamaServer&) = delete;
  LlamaServer& operator=(const LlamaServer&) = delete;
  ~LlamaServer() override;

  std::string recent_output() const;
  // None while the child runs (or when there is none); its status once ended.
  std::optional<ExitStatus> exited();
  [[nodiscard]] std::expected<void, Error> check();
  // The child exited or was killed, or the slot lost its model.
  bool ended();
  // The backend the log reported, else the one of the libraries beside the program.
  std::optional<Backend> backend() const;
  [[nodiscard]] std::expected<Probe, Error> probe();
  bool allow_more_time();
  std::optional<float> generation_speed();
  ServerStopper stopper() const { return {process_, slot_}; }

  const std::string& base() const { return base_; }
  const std::optional<Device>& device() const { return device_; }
  const std::optional<Fallback>& fallback() const { return fallback_; }
  std::shared_ptr<Process> process() const { return process_; }
  std::shared_ptr<Slot> slot() const { return slot_; }
  Budget budget() const;
  bool warm() const { return warm_.load(std::memory_order_relaxed); }

  [[nodiscard]] Answer chat(Messages messages, std::uint32_t max_tokens) override;
  [[nodiscard]] Answer chat_streaming(Messages messages, std::uint32_t max_tokens,
                                      const OnPiece& on_piece) override;
  [[nodiscard]] MaybeAnswer chat_on_device_until(Messages messages, std::uint32_t max_tokens,
                                                 const Until& until) override;

 private:
  LlamaServer() = default;
  [[nodiscard]] std::expected<void, Error> wait_ready(Duration limit, const StopFlag& stop);
  Duration allowed() const;
  [[nodiscard]] Error exited_error(const ExitStatus& status) const;
  std::vector<std::string> auth() const;
  [[nodiscard]] MaybeAnswer linked_chat(Messages messages, std::uint32_t max_tokens,
                                        const Until* until, const OnPiece* on_piece);

  std::filesystem::path program_;
  std::string base_;
  std::string key_;
  std::optional<Device> device_;
  std::optional<Fallback> fallback_;
  Duration first_answer_time_{0};
  Duration answer_time_{0};
  std::shared_ptr<Output> output_ = std::make_shared<Output>();
  std::shared_ptr<Process> process_;
  mutable std::mutex budget_mu_;
  Budget budget_;
  std::shared_ptr<Slot> slot_;
  std::atomic<float> speed_{0};
  bool adapter_loaded_ = false;
  std::atomic<bool> warm_{false};
};

}  // namespace lumra::llama
