#pragma once

// Where on-device models run, the one ONNX Runtime environment of the process, and the
// session settings every model loader starts from.

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace lumra::runtime {

// An ONNX Runtime failure, or one of this layer's refusals, with its message text.
class [[nodiscard]] Error {
 public:
  explicit Error(std::string message, OrtErrorCode code = ORT_FAIL)
      : message_(std::move(message)), code_(code) {}
  const std::string& message() const { return message_; }
  OrtErrorCode code() const { return code_; }
  bool operator==(const Error&) const = default;

 private:
  std::string message_;
  OrtErrorCode code_;
};

struct Cpu {
  bool operator==(const Cpu&) const = default;
};
struct Cuda {
  std::int32_t device = 0;
  bool operator==(const Cuda&) const = default;
};
struct DirectMl {
  std::optional<std::int32_t> device;
  bool operator==(const DirectMl&) const = default;
};

// A small copyable value naming where a model runs.
using Accelerator = std::variant<Cpu, Cuda, DirectMl>;

bool is_gpu(const Accelerator& accelerator);
// "CPU", "CUDA (GPU 1)", "DirectML", "DirectML (GPU 2)".
std::string display_text(const Accelerator& accelerator);
// "Cpu", "Cuda { device: 1 }", "DirectMl { device: None }", "DirectMl { device: Some(2) }".
std::string debug_text(const Accelerator& accelerator);
std::ostream& operator<<(std::ostream& out, const Accelerator& accelerator);

// The process-wide environment, built on first use and kept until the process ends.
[[nodiscard]] std::expected<std::reference_wrapper<Ort::Env>, Error> environment();

// Session options every loader starts from: thread counts and no spinning. Refused for
// the GPU kinds, which this build does not support.
[[nodiscard]] std::expected<Ort::SessionOptions, Error> session(const Accelerator& accelerator);
// Session options for a small CPU model: one intra-op and one inter-op thread.
[[nodiscard]] std::expected<Ort::SessionOptions, Error> small_cpu_session();
[[nodiscard]] std::expected<Ort::RunOptions, Error> encoder_run_options(
    const Accelerator& accelerator);

struct ConfigEntry {
  std::string key;
  std::string value;
  bool operator==(const ConfigEntry&) const = default;
};
// The run configuration entries `encoder_run_options` sets (ONNX Runtime has no getter).
std::vector<ConfigEntry> encoder_run_entries(const Accelerator& accelerator);

// The accelerators a loader tries, in order; it keeps the first that loads.
std::vector<Accelerator> fallbacks(const Accelerator& accelerator);

struct ThreadCounts {
  std::size_t intra_op = 1;
  std::size_t inter_op = 1;
  bool operator==(const ThreadCounts&) const = default;
};

// The thread counts `session` gives on the calling thread (ONNX Runtime has no getter).
ThreadCounts session_threads(const Accelerator& accelerator);
// The thread counts `small_cpu_session` gives.
ThreadCounts small_cpu_session_threads();
// Intra-op threads of a CPU session: the override when set, else the hardware threads
// available capped at 4, else 2 when that count is unknown.
std::size_t cpu_intra_op_threads(std::optional<std::size_t> thread_override,
                                 std::optional<std::size_t> available);
// Hardware threads available to this process, when they can be told.
std::optional<std::size_t> available_threads();

// The calling thread's override of CPU intra-op threads.
std::optional<std::size_t> cpu_threads();

// Puts the calling thread's previous override back when released.
class Restore {
 public:
  explicit Restore(std::size_t threads);
  ~Restore();
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

 private:
  std::optional<std::size_t> previous_;
};

// Runs the work on this thread with CPU sessions built on it using `threads` intra-op
// threads; the previous setting comes back when the work returns or unwinds.
template <class Work>
decltype(auto) with_cpu_threads(std::size_t threads, Work&& work) {
  Restore restore(threads);
  return std::invoke(std::forward<Work>(work));
}

// The right to load a model on DirectML; at most one such load runs at any time.
class DirectMlLoad {
 public:
  DirectMlLoad(DirectMlLoad&&) noexcept = default;
  DirectMlLoad& operator=(DirectMlLoad&&) noexcept = default;

 private:
  friend std::optional<DirectMlLoad> directml_load(const Accelerator&);
  explicit DirectMlLoad(std::unique_lock<std::mutex> lock) : lock_(std::move(lock)) {}
  std::unique_lock<std::mutex> lock_;
};

// The DirectML turn of one model run; releasing it passes the turn to the next ticket.
class DirectMlTurn {
 public:
  DirectMlTurn(DirectMlTurn&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  DirectMlTurn& operator=(DirectMlTurn&&) = delete;
  DirectMlTurn(const DirectMlTurn&) = delete;
  ~DirectMlTurn();

 private:
  friend std::optional<DirectMlTurn> directml_turn(const Accelerator&);
  DirectMlTurn() = default;
  bool held_ = true;
};

// Waits for the DirectML load lock; nothing, at once, for other accelerators.
std::optional<DirectMlLoad> directml_load(const Accelerator& accelerator);
// Waits for this caller's DirectML turn, granted in ticket order; nothing, at once, for
// other accelerators.
std::optional<DirectMlTurn> directml_turn(const Accelerator& accelerator);

// Runs an ONNX Runtime C++ call, turning its exception into an error value.
template <class F>
auto ort_try(F&& f) -> std::expected<std::invoke_result_t<F>, Error> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      std::invoke(std::forward<F>(f));
      return {};
    } else {
      return std::invoke(std::forward<F>(f));
    }
  } catch (const Ort::Exception& e) {
    return std::unexpected(Error(e.what(), e.GetOrtErrorCode()));
  } catch (const std::exception& e) {
    return std::unexpected(Error(e.what()));
  }
}

// Commits a model from a file, in the process-wide environment.
[[nodiscard]] std::expected<Ort::Session, Error> commit_file(const Ort::SessionOptions& options,
                                                             const std::filesystem::path& path);
// Commits a model from bytes in memory; ONNX Runtime does not keep the bytes.
[[nodiscard]] std::expected<Ort::Session, Error> commit_bytes(const Ort::SessionOptions& options,
                                                              std::span<const std::uint8_t> bytes);

}  // namespace lumra::runtime
