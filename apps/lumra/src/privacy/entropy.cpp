#include "privacy/entropy.hpp"

#include <sys/random.h>

#include <cerrno>
#include <mutex>
#include <system_error>

namespace lumra::privacy {
namespace {

std::mutex g_mu;  // guards g_source
EntropySource g_source;

[[nodiscard]] std::expected<void, Error> system_entropy(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(Error(std::generic_category().message(errno)));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::expected<void, Error> entropy(std::span<std::uint8_t> out) {
  EntropySource source;
  {
    std::lock_guard lk(g_mu);
    source = g_source;
  }
  return source ? source(out) : system_entropy(out);
}

void set_entropy_source(EntropySource source) {
  std::lock_guard lk(g_mu);
  g_source = std::move(source);
}

std::expected<std::string, Error> random_hex_id() {
  std::uint8_t bytes[16];
  LUMRA_TRY(drawn, entropy(bytes));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace lumra::privacy
