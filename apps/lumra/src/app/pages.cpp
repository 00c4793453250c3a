#include "app/pages.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace lumra::app::pages {

std::optional<std::string> read(std::string_view path) {
  path = path.substr(0, std::min(path.find('?'), path.find('#')));
  std::string key = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  auto all = table();
  auto it = std::lower_bound(all.begin(), all.end(), key,
                             [](const Entry& e, const std::string& k) { return e.path < k; });
  if (it == all.end() || it->path != key) return std::nullopt;
  std::string out(it->size, '\0');
  std::size_t size = out.size();
  auto done = BrotliDecoderDecompress(it->compressed.size(),
                                      reinterpret_cast<const uint8_t*>(it->compressed.data()),
                                      &size, reinterpret_cast<uint8_t*>(out.data()));
  if (done != BROTLI_DECODER_RESULT_SUCCESS || size != it->size) return std::nullopt;
  return out;
}

}  // namespace lumra::app::pages
