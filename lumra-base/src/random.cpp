#include "lumra/base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace lumra::base {

void random_bytes(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "lumra: the kernel's random source failed\n");
      std::abort();
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
}

std::uint64_t random_u64() {
  std::uint64_t v;
  random_bytes(&v, sizeof v);
  return v;
}

std::string random_hex(std::size_t chars) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string bytes((chars + 1) / 2, '\0');
  random_bytes(bytes.data(), bytes.size());
  std::string out;
  out.reserve(chars);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    if (out.size() < chars) out.push_back(kDigits[b & 15]);
  }
  out.resize(chars);
  return out;
}

}  // namespace lumra::base
