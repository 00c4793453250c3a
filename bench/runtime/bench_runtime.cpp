// Time and peak memory of each load-time rewrite on a synthetic model of about 300 MB,
// against simply loading that model into ONNX Runtime.
//
// usage: lumra_runtime_bench [folder for the generated models]
//
// Every measurement runs in a child process of its own, so that its peak resident
// memory is its own and no ONNX Runtime state is shared between measurements.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lumra/runtime/buffer.hpp"
#include "lumra/runtime/int8.hpp"
#include "lumra/runtime/projection.hpp"
#include "lumra/runtime/runtime.hpp"
#include "lumra/runtime/window.hpp"
#include "lumra/testing/fixtures.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace {

using namespace lumra::runtime;
namespace fs = std::filesystem;

constexpr int kRepeats = 3;

// Resident and peak resident memory of this process, in kB, from /proc/self/status.
std::size_t status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Figure {
  double ms = 0;
  double peak_mb = 0;  // peak resident memory above the start of the measurement
  bool ok = false;
};

// Runs `work` in a child and reports its wall time and peak memory over the baseline.
Figure measure(const std::function<bool()>& work) {
  int pipe_fd[2];
  if (pipe(pipe_fd) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fd[0]);
    reset_peak();
    const std::size_t base = status_kb("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    const bool ok = work();
    const auto end = std::chrono::steady_clock::now();
    Figure f;
    f.ms = std::chrono::duration<double, std::milli>(end - start).count();
    f.peak_mb = static_cast<double>(status_kb("VmHWM:") - base) / 1024.0;
    f.ok = ok;
    if (write(pipe_fd[1], &f, sizeof f) != sizeof f) _exit(2);
    _exit(0);
  }
  close(pipe_fd[1]);
  Figure f;
  const bool got = read(pipe_fd[0], &f, sizeof f) == sizeof f;
  close(pipe_fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got) f.ok = false;
  return f;
}

// The fastest of a few runs, with the peak memory of that run.
Figure best_of(const std::function<bool()>& work) {
  Figure best;
  for (int i = 0; i < kRepeats; ++i) {
    Figure f = measure(work);
    if (!f.ok) return f;
    if (!best.ok || f.ms < best.ms) best = f;
  }
  return best;
}

bool generate(const fs::path& out, const std::string& kind, const std::vector<std::string>& args) {
  std::vector<std::string> all = {kind, out.string()};
  all.insert(all.end(), args.begin(), args.end());
  try {
    lumra::testing::run_python(lumra::testing::fixtures_dir() / "onnx_models.py", all);
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return false;
  }
}

bool plain_load(const fs::path& path) {
  auto options = session(Cpu{});
  return options && commit_file(*options, path).has_value();
}

bool read_only(const fs::path& path) { return Buffer::read(path).has_value(); }

// The bytes a rewrite gives, in a Buffer.
struct Output {
  std::optional<Buffer> buffer;
  std::span<const std::uint8_t> bytes() const { return buffer->bytes(); }
};

using RewriteFn = std::function<std::optional<Output>(std::span<const std::uint8_t>)>;

template <class Rewrite>
RewriteFn into_buffer(Rewrite rewrite) {
  return [rewrite](std::span<const std::uint8_t> in) -> std::optional<Output> {
    auto r = rewrite(in);
    if (!r) return std::nullopt;
    auto out = Buffer::zeroed(r->len());
    if (!out || !r->write_to(out->bytes_mut())) return std::nullopt;
    Output o;
    o.buffer = std::move(*out);
    return o;
  };
}

RewriteFn int8_rewrite() {
  return [](std::span<const std::uint8_t> in) -> std::optional<Output> {
    auto r = int8::unsaturated(in);
    if (!r) return std::nullopt;
    Output o;
    o.buffer = std::move(*r);
    return o;
  };
}

// What a loader does before ONNX Runtime: read the file, rewrite it; with `commit`
// also the session from the rewritten bytes.
bool rewrite_path(const fs::path& path, const RewriteFn& rewrite, bool commit) {
  auto in = Buffer::read(path);
  if (!in) return false;
  auto out = rewrite(in->bytes());
  if (!out) return false;
  if (!commit) return true;
  auto options = session(Cpu{});
  return options && commit_bytes(*options, out->bytes()).has_value();
}

struct Case {
  const char* name;
  std::string kind;
  std::vector<std::string> args;
  RewriteFn rewrite;
};

}  // namespace

int main(int argc, char** argv) {
  fs::path dir;
  std::optional<lumra::testing::TempDir> made;
  if (argc > 1) {
    dir = argv[1];
  } else {
    dir = made.emplace("lumra-runtime-bench").path();
  }
  // Each model holds about 300 MB of weights in the form its rewrite looks for.
  const std::vector<Case> cases = {
      {"short windows",
       "encoder",
       {"mel=80", "width=4608", "heads=8"},
       into_buffer(window::rewrite)},
      {"projection once",
       "decoder",
       {"vocab=51865", "width=1280", "gather=true"},
       into_buffer(projection::once)},
      {"int8 to uint8", "integer", {"rows=17000", "cols=17000"}, int8_rewrite()},
  };

  fmt::print("{:<16} {:>7} | {:>8} {:>7} | {:>7} {:>9} {:>8} | {:>10} {:>9} | {:>6} {:>6} {:>6}\n",
             "rewrite", "size MB", "load ms", "load MB", "read ms", "rewrite ms", "peak MB",
             "rw+load ms", "peak MB", "time", "rw", "memory");
  int failures = 0;
  for (const Case& c : cases) {
    const fs::path path = dir / (c.kind + ".onnx");
    if (!fs::exists(path) && !generate(path, c.kind, c.args)) {
      fmt::print("{:<16} cannot generate the model\n", c.name);
      ++failures;
      continue;
    }
    const double size_mb = static_cast<double>(fs::file_size(path)) / (1024.0 * 1024.0);
    const Figure load = best_of([&] { return plain_load(path); });
    const Figure read = best_of([&] { return read_only(path); });
    const Figure rewrite = best_of([&] { return rewrite_path(path, c.rewrite, false); });
    const Figure both = best_of([&] { return rewrite_path(path, c.rewrite, true); });
    if (!load.ok || !read.ok || !rewrite.ok || !both.ok) {
      fmt::print("{:<16} failed\n", c.name);
      ++failures;
      continue;
    }
    fmt::print(
        "{:<16} {:>7.1f} | {:>8.1f} {:>7.1f} | {:>7.1f} {:>9.1f} {:>8.1f} | {:>10.1f} {:>9.1f} | "
        "{:>5.2f}x {:>5.2f}x {:>5.2f}x\n",
        c.name, size_mb, load.ms, load.peak_mb, read.ms, rewrite.ms, rewrite.peak_mb, both.ms,
        both.peak_mb, rewrite.ms / load.ms, (rewrite.ms - read.ms) / load.ms,
        rewrite.peak_mb / load.peak_mb);
  }
  fmt::print(
      "load: plain ONNX Runtime session from the file. rewrite: reading the file into a buffer\n"
      "and rewriting it into a second one (peak: both buffers). rw+load: that, then the session\n"
      "from the rewritten bytes. time = rewrite / load; rw = (rewrite - read) / load;\n"
      "memory = rewrite peak / load peak. Fastest of {} runs, each in its own process.\n",
      kRepeats);
  return failures == 0 ? 0 : 1;
}
