#include "lumra/runtime/buffer.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "lumra/base/atomic_file.hpp"

namespace lumra::runtime {
namespace {

enum class BufferErrc { UnexpectedEof = 1 };

class BufferCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "lumra-buffer"; }
  std::string message(int) const override { return "unexpected end of file"; }
};

const BufferCategory& buffer_category() {
  static const BufferCategory category;
  return category;
}

std::error_code last_error() { return {errno, std::system_category()}; }

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Loading a model is dominated by first touches of fresh pages: a large buffer is
// placed on a huge-page boundary and offered huge pages, where the kernel has them.
std::uint8_t* map_zeroed(std::size_t len) {
  const int prot = PROT_READ | PROT_WRITE, flags = MAP_PRIVATE | MAP_ANONYMOUS;
  if (len < kHugePage) {
    void* p = mmap(nullptr, std::max<std::size_t>(len, 1), prot, flags, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
  }
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t used = (len + page - 1) / page * page;
  const std::size_t span = used + kHugePage;
  void* p = mmap(nullptr, span, prot, flags, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
  const std::size_t head = aligned - start;
  if (head != 0) ::munmap(p, head);
  if (span - head - used != 0)
    ::munmap(reinterpret_cast<void*>(aligned + used), span - head - used);
  (void)::madvise(reinterpret_cast<void*>(aligned), used, MADV_HUGEPAGE);
  return reinterpret_cast<std::uint8_t*>(aligned);
}

}  // namespace

BufferError BufferError::unexpected_end_of_file() {
  return BufferError(
      std::error_code(static_cast<int>(BufferErrc::UnexpectedEof), buffer_category()));
}

bool BufferError::is_unexpected_end_of_file() const {
  return code_.category() == buffer_category();
}

std::string BufferError::message() const { return code_.message(); }

std::expected<Buffer, BufferError> Buffer::zeroed(std::size_t len) {
  std::uint8_t* data = map_zeroed(len);
  if (data == nullptr) return std::unexpected(BufferError(last_error()));
  return Buffer(data, len);
}

std::expected<Buffer, BufferError> Buffer::read(const std::filesystem::path& path) {
  auto fd = base::open_regular(path);
  if (!fd) return std::unexpected(BufferError(fd.error()));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(BufferError(last_error()));
  const auto n = static_cast<std::size_t>(st.st_size);
  auto buffer = zeroed(n);
  if (!buffer) return buffer;
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::read(fd->get(), buffer->data_ + done, n - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(BufferError(last_error()));
    }
    if (got == 0) return std::unexpected(BufferError::unexpected_end_of_file());
    done += static_cast<std::size_t>(got);
  }
  return buffer;
}

Buffer::Buffer(Buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), len_(std::exchange(other.len_, 0)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    len_ = std::exchange(other.len_, 0);
  }
  return *this;
}

Buffer::~Buffer() { release(); }

void Buffer::release() {
  if (data_ != nullptr) ::munmap(data_, std::max<std::size_t>(len_, 1));
  data_ = nullptr;
  len_ = 0;
}

}  // namespace lumra::runtime
