#pragma once

// A model file, or a rewritten model, in a memory mapping of its own.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

namespace lumra::runtime {

// The system's error of reading a file or mapping memory.
class [[nodiscard]] BufferError {
 public:
  explicit BufferError(std::error_code code) : code_(code) {}
  static BufferError unexpected_end_of_file();
  const std::error_code& code() const { return code_; }
  bool is_unexpected_end_of_file() const;
  std::string message() const;

 private:
  std::error_code code_;
};

// Bytes in an anonymous private mapping of max(len, 1) bytes, page aligned and zero
// filled when made; never resized. Movable, not copyable.
class Buffer {
 public:
  [[nodiscard]] static std::expected<Buffer, BufferError> read(const std::filesystem::path& path);
  [[nodiscard]] static std::expected<Buffer, BufferError> zeroed(std::size_t len);

  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer();

  std::size_t len() const { return len_; }
  std::span<const std::uint8_t> bytes() const { return {data_, len_}; }
  std::span<std::uint8_t> bytes_mut() { return {data_, len_}; }

 private:
  Buffer(std::uint8_t* data, std::size_t len) : data_(data), len_(len) {}
  void release();

  std::uint8_t* data_ = nullptr;
  std::size_t len_ = 0;
};

}  // namespace lumra::runtime
