#include "lumra/speech/g2p/g2p.hpp"

#include "lumra/speech/g2p/english.hpp"
#include "lumra/speech/g2p/japanese.hpp"
#include "lumra/speech/g2p/mandarin.hpp"
#include "lumra/speech/g2p/spanish.hpp"

namespace lumra::speech::g2p {

namespace {

template <class T>
std::expected<std::unique_ptr<G2p>, Error> boxed(std::expected<T, Error> loaded) {
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return std::make_unique<T>(std::move(*loaded));
}

}  // namespace

std::expected<std::unique_ptr<G2p>, Error> converter(std::string_view code,
                                                     const std::filesystem::path& folder) {
  if (code == "en") return boxed(English::load(folder));
  if (code == "ja") return boxed(Japanese::load(folder));
  if (code == "zh") return boxed(Mandarin::load(folder));
  return std::make_unique<Spanish>();
}

}  // namespace lumra::speech::g2p
