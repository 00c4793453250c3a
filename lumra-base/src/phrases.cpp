#include "lumra/base/phrases.hpp"

#include <deque>

namespace lumra::base {

namespace {
std::uint64_t key(std::int32_t node, unsigned char byte) {
  return static_cast<std::uint64_t>(node) << 8 | byte;
}
}  // namespace

PhraseFinder::PhraseFinder() : nodes_(1) {}

std::int32_t PhraseFinder::child(std::int32_t node, unsigned char byte) const {
  const auto it = edges_.find(key(node, byte));
  return it == edges_.end() ? -1 : it->second;
}

std::size_t PhraseFinder::add(std::string_view phrase) {
  std::int32_t at = 0;
  for (const char ch : phrase) {
    const auto byte = static_cast<unsigned char>(ch);
    std::int32_t next = child(at, byte);
    if (next < 0) {
      next = static_cast<std::int32_t>(nodes_.size());
      nodes_.emplace_back();
      edges_.emplace(key(at, byte), next);
    }
    at = next;
  }
  nodes_[static_cast<std::size_t>(at)].ends = true;
  phrase_nodes_.push_back(at);
  linked_ = false;
  return phrase_nodes_.size() - 1;
}

// Fail links breadth first, so that a node's fail target is linked before it.
void PhraseFinder::link() {
  std::vector<std::vector<std::pair<unsigned char, std::int32_t>>> children(nodes_.size());
  for (const auto& [k, node] : edges_) {
    children[static_cast<std::size_t>(k >> 8)].emplace_back(static_cast<unsigned char>(k & 0xFF),
                                                            node);
  }
  std::deque<std::int32_t> queue;
  for (const auto& [byte, node] : children[0]) {
    nodes_[static_cast<std::size_t>(node)].fail = 0;
    queue.push_back(node);
  }
  while (!queue.empty()) {
    const std::int32_t at = queue.front();
    queue.pop_front();
    Node& n = nodes_[static_cast<std::size_t>(at)];
    const Node& fail = nodes_[static_cast<std::size_t>(n.fail)];
    n.ending = fail.ends ? n.fail : fail.ending;
    for (const auto& [byte, next] : children[static_cast<std::size_t>(at)]) {
      std::int32_t f = n.fail;
      std::int32_t target = child(f, byte);
      while (target < 0 && f != 0) {
        f = nodes_[static_cast<std::size_t>(f)].fail;
        target = child(f, byte);
      }
      nodes_[static_cast<std::size_t>(next)].fail = target >= 0 ? target : 0;
      queue.push_back(next);
    }
  }
  linked_ = true;
}

std::vector<bool> PhraseFinder::find_in(std::string_view text) {
  if (!linked_) link();
  std::vector<bool> hit(nodes_.size(), false);
  hit[0] = true;  // the empty phrase
  // Marks a node where a phrase ends and every such node down its fail chain; a node
  // already marked has had its chain marked, so each is visited once.
  auto mark = [&](std::int32_t node) {
    if (!nodes_[static_cast<std::size_t>(node)].ends)
      node = nodes_[static_cast<std::size_t>(node)].ending;
    while (node > 0 && !hit[static_cast<std::size_t>(node)]) {
      hit[static_cast<std::size_t>(node)] = true;
      node = nodes_[static_cast<std::size_t>(node)].ending;
    }
  };
  std::int32_t at = 0;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    std::int32_t next = child(at, byte);
    while (next < 0 && at != 0) {
      at = nodes_[static_cast<std::size_t>(at)].fail;
      next = child(at, byte);
    }
    at = next < 0 ? 0 : next;
    if (at != 0) mark(at);
  }
  std::vector<bool> found(phrase_nodes_.size());
  for (std::size_t i = 0; i < phrase_nodes_.size(); ++i) {
    found[i] = hit[static_cast<std::size_t>(phrase_nodes_[i])];
  }
  return found;
}

}  // namespace lumra::base
