#include "g2p/analyser.hpp"

#include <mecab.h>

#include <array>

namespace lumra::speech::g2p {

Analyser::Analyser(std::unique_ptr<MeCab::Model> model, std::unique_ptr<MeCab::Tagger> tagger)
    : model_(std::move(model)), tagger_(std::move(tagger)) {}
Analyser::Analyser(Analyser&&) noexcept = default;
Analyser::~Analyser() {
  tagger_.reset();  // before the model it came from
}

std::expected<Analyser, std::string> Analyser::load(const std::filesystem::path& dictionary) {
  // An empty settings file keeps /etc/mecabrc (and its dictionary) out of it; the
  // arguments are passed as a list, so no path is ever parsed as options.
  std::string dir = dictionary.string();
  std::array<char*, 5> args{const_cast<char*>("mecab"), const_cast<char*>("-r"),
                            const_cast<char*>("/dev/null"), const_cast<char*>("-d"), dir.data()};
  std::unique_ptr<MeCab::Model> model(
      MeCab::createModel(static_cast<int>(args.size()), args.data()));
  if (!model) return std::unexpected(std::string(MeCab::getLastError()));
  std::unique_ptr<MeCab::Tagger> tagger(model->createTagger());
  if (!tagger) return std::unexpected(std::string(MeCab::getLastError()));
  return Analyser(std::move(model), std::move(tagger));
}

std::optional<std::vector<Token>> Analyser::segment(std::string_view text) const {
  std::unique_ptr<MeCab::Lattice> lattice(model_->createLattice());
  if (!lattice) return std::nullopt;
  lattice->set_sentence(text.data(), text.size());
  if (!tagger_->parse(lattice.get())) return std::nullopt;
  std::vector<Token> out;
  for (const MeCab::Node* n = lattice->bos_node(); n; n = n->next) {
    if (n->stat == MECAB_BOS_NODE || n->stat == MECAB_EOS_NODE) continue;
    Token t;
    t.surface.assign(n->surface, n->length);
    t.unknown = n->stat == MECAB_UNK_NODE;
    std::string_view feature = n->feature ? n->feature : "";
    for (std::size_t from = 0;;) {
      const std::size_t comma = feature.find(',', from);
      t.fields.emplace_back(feature.substr(from, comma - from));
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace lumra::speech::g2p
