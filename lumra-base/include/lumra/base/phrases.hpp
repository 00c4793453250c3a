#pragma once

// Which of many phrases occur in a text, in one pass over the text (Aho-Corasick over
// bytes): the cost grows with the text and the phrases, not with their product.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumra::base {

class PhraseFinder {
 public:
  PhraseFinder();
  // Adds a phrase and answers its number (0, 1, …); an empty phrase occurs in every text.
  std::size_t add(std::string_view phrase);
  // found[i]: whether phrase i occurs in `text` as a run of bytes.
  std::vector<bool> find_in(std::string_view text);

 private:
  struct Node {
    std::int32_t fail = 0;
    std::int32_t ending = -1;  // the nearest node on the fail chain where a phrase ends
    bool ends = false;
  };
  std::int32_t child(std::int32_t node, unsigned char byte) const;
  void link();

  std::vector<Node> nodes_;
  std::unordered_map<std::uint64_t, std::int32_t> edges_;  // (node << 8 | byte) -> child
  std::vector<std::int32_t> phrase_nodes_;
  bool linked_ = false;
};

}  // namespace lumra::base
