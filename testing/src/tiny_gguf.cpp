#include "lumra/testing/tiny_gguf.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "lumra/testing/files.hpp"
#include "lumra/testing/fixtures.hpp"

namespace lumra::testing {
namespace {

std::filesystem::path cache_root() {
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) {
    return std::filesystem::path(x) / "lumra-test-models";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / ".cache" / "lumra-test-models";
}

std::string content_key(const std::string& text) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (int i = 60; i >= 0; i -= 4) out.push_back(digits[(h >> i) & 0xf]);
  return out;
}

// Serialises writers across processes; the file stays, the lock goes with the fd.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ < 0) throw std::runtime_error("cannot open " + path.string());
    while (::flock(fd_, LOCK_EX) != 0) {
    }
  }
  ~FileLock() { ::close(fd_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace

TinyGguf tiny_gguf(const std::filesystem::path& gguf_py, const std::filesystem::path& vocab_dir) {
  const std::filesystem::path script = fixtures_dir() / "tiny_gguf.py";
  const std::filesystem::path vocab = vocab_dir / "ggml-vocab-gemma-4.gguf";
  const std::filesystem::path dir =
      cache_root() / content_key(read_file(script) + '\0' + vocab.string());
  TinyGguf out{dir / "tiny.gguf", dir / "tiny-lora.gguf"};
  if (std::filesystem::exists(dir / "done")) return out;
  std::filesystem::create_directories(dir);
  FileLock lock(dir.string() + ".lock");
  if (std::filesystem::exists(dir / "done")) return out;
  run_python(script, {gguf_py.string(), vocab.string(), out.model.string(), out.adapter.string()});
  write_file(dir / "done", "");
  return out;
}

}  // namespace lumra::testing
