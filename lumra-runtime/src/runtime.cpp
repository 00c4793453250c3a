#include "lumra/runtime/runtime.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/error.hpp"
#include "lumra/runtime/cpu_session.hpp"
#include "runtime_detail.hpp"

namespace lumra::runtime {
namespace {

constexpr std::size_t kMaxCpuThreads = 4;
constexpr std::size_t kUnknownCpuThreads = 2;
constexpr std::size_t kGpuThreads = 2;
constexpr const char* kAllowSpinning = "session.intra_op.allow_spinning";
constexpr const char* kArenaShrinkage = "memory.enable_memory_arena_shrinkage";
// The runtime's own opt-out of its usage reports, read once when the first environment is
// made. Without it that environment writes a trace file and a session file into the
// temporary folder and a device id under the user's cache folder, and queues reports for
// an online collector: nothing of this program sends anything that the user did not ask for.
constexpr const char* kNoTelemetry = "ORT_DISABLE_TELEMETRY";
// Set while the process loads, before any thread runs: a setenv beside another thread that
// reads the environment (any program started meanwhile) races it.
const bool telemetry_off = ::setenv(kNoTelemetry, "1", 1) == 0;

thread_local std::optional<std::size_t> t_cpu_threads;

detail::BuildOnce<Ort::Env>& environment_slot() {
  static detail::BuildOnce<Ort::Env> slot;
  return slot;
}

std::mutex& directml_loads() {
  static std::mutex mu;
  return mu;
}

struct Tickets {
  std::mutex mu;
  std::condition_variable changed;
  std::uint64_t next = 0;
  std::uint64_t serving = 0;
};

Tickets& tickets() {
  static Tickets t;
  return t;
}

int as_ort_count(std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, INT_MAX)); }

// The runtime's pool threads run from here: what the runtime keeps on them can then be
// told apart by a frame of ours (its own carry no names).
void run_pool_worker(OrtThreadWorkerFn work, void* param) { work(param); }

OrtCustomThreadHandle start_pool_thread(void*, OrtThreadWorkerFn work, void* param) {
  try {
    auto* thread = new std::thread(run_pool_worker, work, param);
    // Named here, so that the name is there once the session exists.
    pthread_setname_np(thread->native_handle(), "lumra-ort");
    return reinterpret_cast<OrtCustomThreadHandle>(thread);
  } catch (const std::exception&) {  // nothing may cross the runtime's C callback
    return nullptr;  // the runtime fails the session's creation with its own error
  }
}

// The runtime joins every pool thread it started, when its pool goes.
void join_pool_thread(OrtCustomThreadHandle handle) {
  auto* thread = reinterpret_cast<std::thread*>(const_cast<OrtCustomHandleType*>(handle));
  thread->join();
  delete thread;
}

}  // namespace

std::expected<Ort::SessionOptions, Error> cpu_session(ThreadCounts threads) {
  LUMRA_TRY(env, environment());
  return ort_try([&] {
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(as_ort_count(threads.intra_op));
    options.SetInterOpNumThreads(as_ort_count(threads.inter_op));
    options.AddConfigEntry(kAllowSpinning, "0");
    options.SetCustomCreateThreadFn(start_pool_thread);
    options.SetCustomJoinThreadFn(join_pool_thread);
    return options;
  });
}

bool is_gpu(const Accelerator& accelerator) { return !std::holds_alternative<Cpu>(accelerator); }

std::string display_text(const Accelerator& accelerator) {
  if (const auto* cuda = std::get_if<Cuda>(&accelerator)) {
    return fmt::format("CUDA (GPU {})", cuda->device);
  }
  if (const auto* dml = std::get_if<DirectMl>(&accelerator)) {
    return dml->device ? fmt::format("DirectML (GPU {})", *dml->device) : "DirectML";
  }
  return "CPU";
}

std::string debug_text(const Accelerator& accelerator) {
  if (const auto* cuda = std::get_if<Cuda>(&accelerator)) {
    return fmt::format("Cuda {{ device: {} }}", cuda->device);
  }
  if (const auto* dml = std::get_if<DirectMl>(&accelerator)) {
    return dml->device ? fmt::format("DirectMl {{ device: Some({}) }}", *dml->device)
                       : "DirectMl { device: None }";
  }
  return "Cpu";
}

std::ostream& operator<<(std::ostream& out, const Accelerator& accelerator) {
  return out << debug_text(accelerator);
}

std::expected<std::reference_wrapper<Ort::Env>, Error> environment() {
  return environment_slot().get([]() -> std::expected<std::unique_ptr<Ort::Env>, Error> {
    // Normally set by the header's static initialiser; a caller running during static
    // initialisation may come first. The library answers null for a version it lacks.
    if (Ort::Global<void>::api_ == nullptr) {
      Ort::Global<void>::api_ = OrtGetApiBase()->GetApi(ORT_API_VERSION);
    }
    if (Ort::Global<void>::api_ == nullptr) {
      return std::unexpected(
          Error(fmt::format("onnx runtime does not offer api version {}", ORT_API_VERSION)));
    }
    if (!telemetry_off) {
      return std::unexpected(Error("cannot turn the model runtime's usage reports off"));
    }
    return ort_try([] {
      auto env = std::make_unique<Ort::Env>(ORT_LOGGING_LEVEL_ERROR, "lumra");
      env->DisableTelemetryEvents();
      return env;
    });
  });
}

std::optional<std::size_t> available_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return std::nullopt;
  return n;
}

std::size_t cpu_intra_op_threads(std::optional<std::size_t> thread_override,
                                 std::optional<std::size_t> available) {
  if (thread_override) return *thread_override;
  if (!available) return kUnknownCpuThreads;
  return std::min(*available, kMaxCpuThreads);
}

ThreadCounts session_threads(const Accelerator& accelerator) {
  if (is_gpu(accelerator)) return {kGpuThreads, 1};
  return {cpu_intra_op_threads(t_cpu_threads, available_threads()), 1};
}

ThreadCounts small_cpu_session_threads() { return {1, 1}; }

std::expected<Ort::SessionOptions, Error> session(const Accelerator& accelerator) {
  auto options = cpu_session(session_threads(accelerator));
  if (!options) return options;
  // The refusals come after the settings, so an environment error is reported first.
  if (std::holds_alternative<Cuda>(accelerator)) {
    return std::unexpected(Error("this build has no CUDA support"));
  }
  if (std::holds_alternative<DirectMl>(accelerator)) {
    return std::unexpected(Error("this build has no DirectML support"));
  }
  return options;
}

std::expected<Ort::SessionOptions, Error> small_cpu_session() {
  return cpu_session(small_cpu_session_threads());
}

std::expected<Ort::RunOptions, Error> encoder_run_options(const Accelerator& accelerator) {
  return ort_try([&] {
    Ort::RunOptions options;
    for (const ConfigEntry& entry : encoder_run_entries(accelerator)) {
      options.AddConfigEntry(entry.key.c_str(), entry.value.c_str());
    }
    return options;
  });
}

std::vector<ConfigEntry> encoder_run_entries(const Accelerator& accelerator) {
  if (const auto* cuda = std::get_if<Cuda>(&accelerator)) {
    return {{kArenaShrinkage, fmt::format("gpu:{}", cuda->device)}};
  }
  return {};
}

std::vector<Accelerator> fallbacks(const Accelerator& accelerator) {
  if (std::holds_alternative<Cpu>(accelerator)) return {accelerator};
  return {accelerator, Cpu{}};
}

std::optional<std::size_t> cpu_threads() { return t_cpu_threads; }

Restore::Restore(std::size_t threads) : previous_(t_cpu_threads) { t_cpu_threads = threads; }

Restore::~Restore() { t_cpu_threads = previous_; }

std::optional<DirectMlLoad> directml_load(const Accelerator& accelerator) {
  if (!std::holds_alternative<DirectMl>(accelerator)) return std::nullopt;
  return DirectMlLoad(std::unique_lock(directml_loads()));
}

std::optional<DirectMlTurn> directml_turn(const Accelerator& accelerator) {
  if (!std::holds_alternative<DirectMl>(accelerator)) return std::nullopt;
  Tickets& t = tickets();
  std::unique_lock lock(t.mu);
  const std::uint64_t ticket = t.next++;
  t.changed.wait(lock, [&] { return t.serving == ticket; });
  return DirectMlTurn();
}

DirectMlTurn::~DirectMlTurn() {
  if (!held_) return;
  Tickets& t = tickets();
  {
    std::lock_guard lock(t.mu);
    ++t.serving;
  }
  t.changed.notify_all();
}

std::expected<Ort::Session, Error> commit_file(const Ort::SessionOptions& options,
                                               const std::filesystem::path& path) {
  // The runtime opens the path itself and would wait on a FIFO for good; what is missing
  // it reports in its own words.
  if (auto f = base::open_regular(path); !f && f.error() != std::errc::no_such_file_or_directory)
    return std::unexpected(Error(path.string() + ": " + f.error().message(), ORT_INVALID_ARGUMENT));
  LUMRA_TRY(env, environment());
  return ort_try([&] { return Ort::Session(env->get(), path.c_str(), options); });
}

std::expected<Ort::Session, Error> commit_bytes(const Ort::SessionOptions& options,
                                                std::span<const std::uint8_t> bytes) {
  LUMRA_TRY(env, environment());
  return ort_try([&] { return Ort::Session(env->get(), bytes.data(), bytes.size(), options); });
}

namespace detail {

std::uint64_t directml_tickets_taken() {
  Tickets& t = tickets();
  std::lock_guard lock(t.mu);
  return t.next;
}

}  // namespace detail
}  // namespace lumra::runtime
