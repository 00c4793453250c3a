#include "os/minisign.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/text.hpp"

namespace lumra::os::minisign {
namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    auto line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  auto bytes = base::text::from_base64(text);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::expected<PublicKey, Error> parse_public_key(std::string_view text) {
  std::string_view line;
  for (auto l : lines_of(text)) {
    l = base::text::trim(l);
    if (l.empty() || l.starts_with("untrusted comment:")) continue;
    line = l;
    break;
  }
  auto bytes = decode_base64(line);
  if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed")
    return std::unexpected(Error("the public key is not a minisign key"));
  PublicKey k;
  std::memcpy(k.id.data(), bytes->data() + 2, 8);
  std::memcpy(k.key.data(), bytes->data() + 10, 32);
  return k;
}

std::expected<Signature, Error> parse_signature(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with("trusted comment: "))
    return std::unexpected(Error("the signature's text is not a minisign signature"));
  auto sig = decode_base64(base::text::trim(lines[1]));
  auto global = decode_base64(base::text::trim(lines[3]));
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return std::unexpected(Error("the signature cannot be decoded"));
  Signature s;
  const std::string alg = sig->substr(0, 2);
  if (alg == "ED") {
    s.prehashed = true;
  } else if (alg != "Ed") {
    return std::unexpected(Error("the signature's algorithm is not supported"));
  }
  std::memcpy(s.id.data(), sig->data() + 2, 8);
  std::memcpy(s.sig.data(), sig->data() + 10, 64);
  s.trusted_comment = std::string(lines[2].substr(17));
  std::memcpy(s.global.data(), global->data(), 64);
  return s;
}

std::expected<void, Error> verify_file(const PublicKey& key, const Signature& sig,
                                       const std::filesystem::path& file) {
  if (!sodium_ready()) return std::unexpected(Error("the signature library could not start"));
  if (key.id != sig.id) return std::unexpected(Error("the signature was made with another key"));
  auto in = base::open_regular(file);
  if (!in) return std::unexpected(Error("the package cannot be read"));
  bool matches = false;
  if (sig.prehashed) {
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> buf(1 << 16);
    for (;;) {
      const ssize_t n = ::read(in->get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(Error("the package cannot be read"));
      if (n == 0) break;
      crypto_generichash_update(&st, buf.data(), static_cast<unsigned long long>(n));
    }
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&st, digest.data(), digest.size());
    matches = crypto_sign_verify_detached(sig.sig.data(), digest.data(), digest.size(),
                                          key.key.data()) == 0;
  } else {
    // The old form signs the package itself: mapped, never copied into memory.
    struct stat st {};
    if (::fstat(in->get(), &st) != 0) return std::unexpected(Error("the package cannot be read"));
    const auto size = static_cast<std::size_t>(st.st_size);
    static const unsigned char kNothing = 0;
    void* mapped =
        size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, in->get(), 0);
    if (mapped == MAP_FAILED) return std::unexpected(Error("the package cannot be read"));
    const auto* bytes = mapped ? static_cast<const unsigned char*>(mapped) : &kNothing;
    matches = crypto_sign_verify_detached(sig.sig.data(), bytes, size, key.key.data()) == 0;
    if (mapped) ::munmap(mapped, size);
  }
  if (!matches) return std::unexpected(Error("the signature does not match the package"));
  std::vector<unsigned char> global(sig.sig.begin(), sig.sig.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global.data(), global.data(), global.size(), key.key.data()) != 0)
    return std::unexpected(Error("the signature's trusted comment was changed"));
  return {};
}

std::optional<std::string> signed_version(const Signature& sig) {
  for (auto token : base::text::split_whitespace(sig.trusted_comment))
    if (token.starts_with("version:") && token.size() > 8) return std::string(token.substr(8));
  return std::nullopt;
}

}  // namespace lumra::os::minisign
