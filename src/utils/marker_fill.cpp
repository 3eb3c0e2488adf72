#include "utils/marker_fill.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <queue>
#include <string_view>
#include <unordered_map>

namespace quernly {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The entries' marker texts, each cut after every "}" into segments, as a
// tree: a node stands for the segments read so far, a child for one segment
// more. A marker text standing in a text at a "{" has for its first segment
// the text from that "{" to the next "}", for its second the text up to the
// "}" after that, and so on; so reading the text's segments from a "{" leads
// down the tree through the node of every marker text that stands there, and
// the longest segment below a node bounds how far to look for the next "}".
class MarkerTree {
 public:
  explicit MarkerTree(const std::vector<MarkerReplacement>& entries) : same_text_(entries.size(), kNone) {
    nodes_.emplace_back();
    children_.reserve(entries.size());
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const std::string_view text = entries[e].search;
      longest_ = std::max(longest_, text.size());
      std::uint32_t node = 0;
      for (std::size_t pos = 0; pos < text.size();) {
        std::size_t close = text.find('}', pos);
        if (close == std::string_view::npos) close = text.size() - 1;  // no marker text: never read
        const std::string_view segment = text.substr(pos, close + 1 - pos);
        const auto [it, added] = children_.try_emplace(Edge{node, segment}, static_cast<std::uint32_t>(nodes_.size()));
        if (added) {
          nodes_[node].longest_segment = std::max(nodes_[node].longest_segment, segment.size());
          nodes_.emplace_back();
        }
        node = it->second;
        pos = close + 1;
      }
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
  }

  // The length of the longest marker text.
  std::size_t longest() const { return longest_; }

  // Calls `found(entry)` for every entry whose marker text stands in `text`
  // at `pos`, a "{".
  template <class F>
  void match(std::string_view text, std::size_t pos, F&& found) const {
    std::uint32_t node = 0;
    while (pos < text.size()) {
      const std::size_t reach = std::min(text.size() - pos, nodes_[node].longest_segment);
      if (reach == 0) return;
      const void* close = std::memchr(text.data() + pos, '}', reach);
      if (!close) return;
      const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(close) - text.data()) + 1;
      const auto it = children_.find(Edge{node, text.substr(pos, end - pos)});
      if (it == children_.end()) return;
      node = it->second;
      for (std::size_t e = nodes_[node].first; e != kNone; e = same_text_[e]) found(e);
      pos = end;
    }
  }

 private:
  struct Node {
    std::size_t first = kNone;  // the entries whose marker text ends here
    std::size_t last = kNone;
    std::size_t longest_segment = 0;  // of the node's children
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
  std::vector<std::size_t> same_text_;  // per entry: the next entry of the same text
  std::size_t longest_ = 0;
};

}  // namespace

std::vector<std::size_t> replace_markers_in_paragraphs(docx::Document& document,
                                                       const std::vector<pugi::xml_node>& paragraphs,
                                                       std::vector<std::string>& texts,
                                                       const std::vector<MarkerReplacement>& entries) {
  std::vector<std::size_t> left;
  if (entries.empty()) return left;
  const MarkerTree tree(entries);
  std::vector<bool> is_left(entries.size(), false);
  // The entries waiting for their turn in the paragraph at hand, smallest
  // first; queued[e] is the number of the paragraph for which e was queued.
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> queue;
  std::vector<std::size_t> queued(entries.size(), 0);
  std::vector<std::size_t> value_starts;

  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    std::string& text = texts[i];
    std::size_t brace = text.find('{');
    if (brace == std::string::npos) continue;
    const std::size_t number = i + 1;
    std::size_t next = 0;  // entries before this one have had their turn
    auto offer = [&](std::size_t e) {
      if (e >= next && queued[e] != number) {
        queued[e] = number;
        queue.push(e);
      }
    };
    for (; brace != std::string::npos; brace = text.find('{', brace + 1)) tree.match(text, brace, offer);

    // Every entry whose marker text stands in the text and whose turn has
    // not come waits in the queue (one whose occurrences an earlier entry
    // took away replaces nothing when its turn comes). After a turn the text
    // holds a marker text it did not hold before only where that overlaps a
    // value put in or, for an empty value, spans the place where a marker
    // text was taken out: it starts before the value's end and less than the
    // longest marker text's length before the value's start. Only the "{"s
    // there are read again, and only later entries are queued.
    while (!queue.empty()) {
      const std::size_t e = queue.top();
      queue.pop();
      next = e + 1;
      const auto done =
          document.replace_in_paragraph(paragraphs[i], entries[e].search, entries[e].value, &text, &value_starts);
      if (done.across_links > 0 && !is_left[e]) {
        is_left[e] = true;
        left.push_back(e);
      }
      const std::size_t length = entries[e].value.size();
      std::size_t looked = 0;  // positions before this were looked at
      for (const std::size_t start : value_starts) {
        std::size_t from = start + 1 >= tree.longest() ? start + 1 - tree.longest() : 0;
        from = std::max(from, looked);
        const std::size_t to = std::min(start + length, text.size());
        for (std::size_t pos = from; pos < to; ++pos) {
          const void* found = std::memchr(text.data() + pos, '{', to - pos);
          if (!found) break;
          pos = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
          tree.match(text, pos, offer);
        }
        looked = std::max(looked, to);
      }
    }
  }
  return left;
}

}  // namespace quernly
