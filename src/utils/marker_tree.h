#pragma once
// The marker texts of a fill's entries as a tree of their pieces, so that
// the entries whose marker text stands at a "{" of a text are found by
// reading the text forward from there once, whatever the number of entries.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/marker_replacement.h"

namespace quernly {

// The entries' marker texts, each cut after every "}" into segments, as a
// tree: a node stands for the segments read so far, a child for one segment
// more. A marker text standing in a text at a "{" has for its first segment
// the text from that "{" to the next "}", for its second the text up to the
// "}" after that, and so on; so reading the text's segments from a "{" leads
// down the tree through the node of every marker text that stands there, and
// the longest segment below a node bounds how far to look for the next "}".
class MarkerTree {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  explicit MarkerTree(const std::vector<MarkerReplacement>& entries) : same_text_(entries.size(), kNone) {
    nodes_.emplace_back();
    children_.reserve(entries.size());
    std::vector<std::pair<std::uint32_t, std::size_t>> lengths;  // (node, the length of a child's segment)
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const std::string_view text = entries[e].search;
      longest_ = std::max(longest_, text.size());
      std::uint32_t node = 0;
      std::size_t depth = 0;
      for (std::size_t pos = 0; pos < text.size(); ++depth) {
        std::size_t close = text.find('}', pos);
        if (close == std::string_view::npos) close = text.size() - 1;  // no marker text: never read
        const std::string_view segment = text.substr(pos, close + 1 - pos);
        const auto [it, added] = children_.try_emplace(Edge{node, segment}, static_cast<std::uint32_t>(nodes_.size()));
        if (added) {
          nodes_[node].longest_segment = std::max(nodes_[node].longest_segment, segment.size());
          lengths.emplace_back(node, segment.size());
          nodes_.emplace_back();
        }
        node = it->second;
        pos = close + 1;
      }
      deepest_ = std::max(deepest_, depth);
      if (node == 0) continue;  // an empty text stands nowhere
      // Entries of the same text (a list may repeat one) in their order.
      Node& end = nodes_[node];
      if (end.first == kNone) {
        end.first = e;
      } else {
        same_text_[end.last] = e;
      }
      end.last = e;
    }
    // Each node's children's lengths, once each and in order, side by side.
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    lengths_.reserve(lengths.size());
    for (const auto& [node, size] : lengths) {
      if (nodes_[node].lengths_count == 0) nodes_[node].lengths_begin = static_cast<std::uint32_t>(lengths_.size());
      ++nodes_[node].lengths_count;
      lengths_.push_back(size);
    }
  }

  // The length of the longest marker text: reading from a "{" never goes
  // further than this.
  std::size_t longest() const { return longest_; }
  // The most segments a marker text has: reading from a "{" never goes past
  // more "}" than one less than this.
  std::size_t deepest() const { return deepest_; }

  // The entry after `e` with the same marker text, or kNone.
  std::size_t next_of_same_text(std::size_t e) const { return same_text_[e]; }

  // Reads `text` from a "{" at its start and calls `found(entry)` with the
  // first entry of each marker text that stands there (next_of_same_text
  // gives the others). `text` offers find_close(pos, reach), the position of
  // the first "}" in [pos, pos + reach) or npos where there is none or the
  // text ends first, and segment(pos, size), those bytes of it. A segment's
  // bytes are read and compared only where a marker text has a segment of
  // its length at that point.
  template <class Text, class F>
  void match(Text& text, F&& found) const {
    std::uint32_t node = 0;
    std::size_t pos = 0;
    for (;;) {
      const std::size_t reach = nodes_[node].longest_segment;
      if (reach == 0) return;
      const std::size_t close = text.find_close(pos, reach);
      if (close == std::string_view::npos) return;
      const std::size_t size = close + 1 - pos;
      const auto first = lengths_.begin() + nodes_[node].lengths_begin;
      if (!std::binary_search(first, first + nodes_[node].lengths_count, size)) return;
      const auto it = children_.find(Edge{node, text.segment(pos, size)});
      if (it == children_.end()) return;
      node = it->second;
      if (nodes_[node].first != kNone) found(nodes_[node].first);
      pos = close + 1;
    }
  }

 private:
  struct Node {
    std::size_t first = kNone;  // the entries whose marker text ends here
    std::size_t last = kNone;
    std::size_t longest_segment = 0;  // of the node's children
    std::uint32_t lengths_begin = 0;  // in lengths_
    std::uint32_t lengths_count = 0;
  };
  struct Edge {
    std::uint32_t node;
    std::string_view segment;
    bool operator==(const Edge&) const = default;
  };
  struct EdgeHash {
    std::size_t operator()(const Edge& edge) const noexcept {
      return std::hash<std::string_view>{}(edge.segment) ^ (edge.node * std::size_t{0x9E3779B97F4A7C15u});
    }
  };

  std::vector<Node> nodes_;
  std::unordered_map<Edge, std::uint32_t, EdgeHash> children_;  // segments point into the entries
  std::vector<std::size_t> lengths_;    // the lengths of each node's children, from its lengths_begin
  std::vector<std::size_t> same_text_;  // per entry: the next entry of the same text
  std::size_t longest_ = 0;
  std::size_t deepest_ = 0;
};

}  // namespace quernly
