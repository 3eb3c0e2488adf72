#include "utils/marker_fill.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>

#include "utils/docx/memory_estimate.h"
#include "utils/docx/package.h"
#include "utils/paragraph_fill.h"

namespace quernly {

namespace {

// Arithmetic that stops at the largest value instead of wrapping: a floor
// past what 64 bits hold is past any limit all the same.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max()
                                                                     : a * b;
}

std::uint64_t count_of(std::string_view text, char c) {
  return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), c));
}

// The text elements that writing `value` makes for certain and that no
// later replacement can take away, when no marker text holds a tab or a line
// feed: each stretch between two tabs or breaks (which stand apart from any
// text around the value) that holds no '{' (where an occurrence, which
// cannot reach across a tab or break, would have to begin).
std::uint64_t lasting_text_elements(std::string_view value) {
  std::uint64_t count = 0;
  std::size_t piece = value.find_first_of("\t\n\r");
  while (piece != std::string_view::npos) {
    const std::size_t next = value.find_first_of("\t\n\r", piece + 1);
    if (next == std::string_view::npos) break;
    const std::string_view stretch = value.substr(piece + 1, next - piece - 1);
    if (!stretch.empty() && stretch.find('{') == std::string_view::npos) ++count;
    piece = next;
  }
  return count;
}

// The markup of the part being filled, as far as the floor below counts it
// (Document's floors): what the part keeps whatever the fill writes, and the
// pieces of text of a paragraph once it is filled.
struct PartMarkup {
  std::function<std::uint64_t()> kept;               // Document::kept_markup_floor
  std::function<std::uint64_t(std::size_t)> pieces;  // Document::pieces_floor of the paragraph at that index
  std::uint64_t bound = 0;                           // the most `kept` can be
};

// Floors of what the reader will estimate for the main part being filled,
// kept up to date as the replacements change the texts, so that a fill whose
// part passes the reader's bound stops before it builds the text that passes
// it, not once the whole part is made. Two floors are checked before each
// replacement: of the part as it will stand right after it, and of the part
// the fill ends with.
//
// The part as it stands counts each paragraph's text as it is. A fill whose
// values bring in other entries' markers may build far more text on the way
// than it ends with, and that text is in memory all the same; so the fill
// stops where the part on the way passes the bound (fill_grows_too_large),
// and the floor of the part it ends with only chooses the message: where that
// one passes too, the copy itself could not be read back
// (filled_main_part_too_large).
//
// The part the fill ends with counts what each paragraph keeps whatever the
// later entries do, though a later entry may take text out again (a value
// shorter than its marker text), by MemoryEstimate::texts_floor of the
// paragraphs' texts plus paragraph_floor of the largest:
// - every occurrence that an entry replaces begins with a '{' of the text as
//   it then stands, so an entry replaces at most as many occurrences as the
//   text holds '{', each taking out at most its marker text's length less
//   its value's and bringing in at most its value's '{' less its marker
//   text's. Over the entries after k, a text holding B '{' therefore loses
//   at most B * loss_after(k) bytes, where loss_after(last) = 0 and
//   loss_after(k - 1) = takes(k) + (1 + adds(k)) * loss_after(k);
// - a tab or break that a value brings in is an element of its own, and
//   stays one unless a later marker text holds a tab or a line feed; so do
//   the lasting text elements between them. When any entry's marker text
//   holds a tab or a line feed, neither is counted.
// Paragraphs not yet filled count, in both floors, with what they keep
// whatever every entry does; what any paragraph keeps also bounds the
// largest one from below.
//
// In a template of much markup (one run per character, runs with full
// formatting) the markup, not the text, is most of the part. So the floors
// also count, once the texts and the most the markup can be pass the limit
// together, the markup that the part keeps whatever the fill writes
// (PartMarkup::kept, worked out once: it is the same throughout the fill),
// and each filled paragraph with the pieces of text that it holds then
// (PartMarkup::pieces) instead of its text.
class FillFloor {
 public:
  // Past this limit the floor's arithmetic could overflow; no fill nears it.
  static constexpr std::uint64_t kLargestLimit = std::numeric_limits<std::uint64_t>::max() / 1024;

  FillFloor(const std::vector<std::string>& texts, const std::vector<MarkerReplacement>& entries, std::uint64_t limit,
            PartMarkup markup)
      : limit_(limit), entries_(entries.size()), markup_(std::move(markup)) {
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const std::string& search = entries[e].search;
      const std::string& value = entries[e].value;
      Entry& entry = entries_[e];
      entry.search_size = search.size();
      entry.value_size = value.size();
      entry.search_braces = count_of(search, '{');
      entry.value_braces = count_of(value, '{');
      entry.value_pieces = count_of(value, '\t') + count_of(value, '\n') + count_of(value, '\r');
      entry.value_texts = lasting_text_elements(value);
      if (search.find_first_of("\t\n") != std::string::npos) count_elements_ = false;
    }
    // From the last entry back: what the entries after each take out at most, per '{'.
    std::uint64_t loss = 0;
    for (std::size_t e = entries_.size(); e-- > 0;) {
      Entry& entry = entries_[e];
      entry.loss_after = loss;
      const std::uint64_t takes = entry.search_size > entry.value_size ? entry.search_size - entry.value_size : 0;
      const std::uint64_t adds =
          entry.value_braces > entry.search_braces ? entry.value_braces - entry.search_braces : 0;
      loss = add_sat(takes, mul_sat(add_sat(1, adds), loss));
    }
    loss_all_ = loss;
    std::uint64_t largest = 0;
    for (const std::string& text : texts) {
      const std::uint64_t kept = kept_whatever_all_do(text);
      pending_ += kept;
      largest = std::max(largest, kept);
    }
    largest_ = docx::MemoryEstimate::paragraph_floor(std::min(largest, limit_), 0, 0);
  }

  // The paragraph at `index`, whose text is `text`, is filled next.
  void begin(std::size_t index, const std::string& text) {
    pending_ -= kept_whatever_all_do(text);
    index_ = index;
    length_ = text.size();
    braces_ = count_of(text, '{');
    pieces_ = 0;
    texts_ = 0;
  }

  // Entry `e` is about to replace `occurrences` occurrences in the paragraph
  // being filled. Throws when the part can no longer stay within the limit.
  void replacing(std::size_t e, std::uint64_t occurrences) {
    const Entry& entry = entries_[e];
    // The occurrences stand in the text: what they take out is there.
    length_ = add_sat(length_ - occurrences * entry.search_size, mul_sat(occurrences, entry.value_size));
    braces_ = add_sat(braces_ - occurrences * entry.search_braces, mul_sat(occurrences, entry.value_braces));
    if (count_elements_) {
      pieces_ = add_sat(pieces_, mul_sat(occurrences, entry.value_pieces));
      texts_ = add_sat(texts_, mul_sat(occurrences, entry.value_texts));
    }
    const std::uint64_t plain = length_ - pieces_;
    check(pieces_ + (plain - std::min(plain, mul_sat(braces_, entry.loss_after))), length_);
  }

  // The paragraph being filled is done: its text is final.
  void end() {
    largest_ = std::max(largest_, docx::MemoryEstimate::paragraph_floor(length_, pieces_, texts_));
    done_.push_back(index_);
    done_bytes_ += length_;
    done_pieces_ += pieces_;
    done_texts_ += texts_;
    if (kept_) done_markup_ = add_sat(done_markup_, markup_.pieces(index_));
    // The paragraph now counts among the filled ones, with nothing of its
    // own in the making.
    length_ = pieces_ = texts_ = 0;
    check(0, 0);
  }

 private:
  struct Entry {
    std::uint64_t search_size = 0, value_size = 0;
    std::uint64_t search_braces = 0, value_braces = 0;
    std::uint64_t value_pieces = 0;  // tabs, line feeds and carriage returns
    std::uint64_t value_texts = 0;   // lasting text elements
    std::uint64_t loss_after = 0;    // per '{', by the entries after this one
  };

  std::uint64_t kept_whatever_all_do(const std::string& text) const {
    const std::uint64_t size = text.size();
    return size - std::min(size, mul_sat(count_of(text, '{'), loss_all_));
  }

  // The floor while the paragraph being filled counts with `kept` bytes, with
  // its pieces and text elements. Filled paragraphs count by their texts, or,
  // once the markup counts, by their pieces of text.
  std::uint64_t floor(std::uint64_t kept) const {
    using docx::MemoryEstimate;
    const bool by_text = !kept_;
    const std::uint64_t bytes = add_sat((by_text ? done_bytes_ : 0) + pending_, kept);
    const std::uint64_t texts = add_sat(by_text ? done_texts_ : 0, texts_);
    // Every byte, piece and text element costs more than one: so many pass
    // the limit (and past this the floor's arithmetic cannot overflow).
    if (add_sat(bytes, texts) > limit_) return add_sat(bytes, texts);
    const std::uint64_t floor = MemoryEstimate::texts_floor(bytes, (by_text ? done_pieces_ : 0) + pieces_, texts) +
                                std::max(largest_, MemoryEstimate::paragraph_floor(kept, pieces_, texts_));
    return by_text ? floor : add_sat(floor, add_sat(*kept_, done_markup_));
  }

  // Throws when the floor passes the limit while the paragraph being filled
  // holds `now` bytes and keeps `at_end` of them whatever the later entries
  // do.
  void check(std::uint64_t at_end, std::uint64_t now) {
    std::uint64_t at = floor(now);
    if (!kept_ && at <= limit_ && add_sat(at, markup_.bound) > limit_) {
      // The markup could make the difference: from here on it counts.
      kept_ = markup_.kept();
      for (const std::size_t index : done_) done_markup_ = add_sat(done_markup_, markup_.pieces(index));
      at = floor(now);
    }
    if (at <= limit_) return;
    if (floor(at_end) > limit_) throw docx::filled_main_part_too_large();
    throw fill_grows_too_large();
  }

  std::uint64_t limit_;
  std::vector<Entry> entries_;
  PartMarkup markup_;
  bool count_elements_ = true;     // pieces and text elements that values bring in
  std::uint64_t loss_all_ = 0;     // per '{', by all entries
  std::uint64_t pending_ = 0;      // kept by the paragraphs not yet filled
  std::vector<std::size_t> done_;  // the paragraphs filled
  std::uint64_t done_bytes_ = 0;   // of the paragraphs filled
  std::uint64_t done_pieces_ = 0;
  std::uint64_t done_texts_ = 0;
  std::optional<std::uint64_t> kept_;  // the markup kept, once it counts
  std::uint64_t done_markup_ = 0;      // the pieces of the paragraphs filled, once the markup counts
  std::uint64_t largest_ = 0;          // paragraph_floor of the largest paragraph
  // The paragraph being filled: its index, length, '{', pieces and text elements.
  std::size_t index_ = 0;
  std::uint64_t length_ = 0, braces_ = 0, pieces_ = 0, texts_ = 0;
};

// What is left of a fill's FillWork, taken as the replacements go.
class WorkLeft {
 public:
  explicit WorkLeft(FillWork work) : limit_(work), left_(work) {}

  // `occurrences` occurrences of a value of `value_size` bytes are about to
  // be replaced.
  void replacing(std::uint64_t occurrences, std::uint64_t value_size) {
    if (occurrences > left_.occurrences) throw fill_replaces_too_often(limit_.occurrences);
    const std::uint64_t bytes = mul_sat(occurrences, value_size);
    if (bytes > left_.value_bytes) throw fill_brings_in_too_much(limit_.value_bytes);
    left_.occurrences -= occurrences;
    left_.value_bytes -= bytes;
  }

 private:
  FillWork limit_;
  FillWork left_;
};

}  // namespace

FillRefused fill_grows_too_large() {
  return FillRefused("字段的值带入的其他字段的标记展开得过多，填写过程中的主文档部件结构过于庞大（需要超过 " +
                     std::to_string(docx::kMaxMainPartMemory >> 20) + " MB 内存），不写入副本");
}

FillRefused fill_replaces_too_often(std::uint64_t limit) {
  return FillRefused("字段的值带入的其他字段的标记展开得过多，填写需要替换超过 " + std::to_string(limit) +
                     " 处标记，不写入副本");
}

FillRefused fill_brings_in_too_much(std::uint64_t limit) {
  return FillRefused("字段的值带入的其他字段的标记展开得过多，填写带入的文本超过 " + std::to_string(limit >> 20) +
                     " MB，不写入副本");
}

std::vector<std::size_t> replace_markers_in_paragraphs(docx::Document& document,
                                                       const std::vector<pugi::xml_node>& paragraphs,
                                                       std::vector<std::string>& texts,
                                                       const std::vector<MarkerReplacement>& entries,
                                                       std::uint64_t memory_limit,
                                                       std::optional<std::uint64_t> part_bound, FillWork work) {
  std::vector<std::size_t> left;
  if (entries.empty()) return left;
  std::optional<FillFloor> floor;
  std::vector<bool> changing;  // the paragraphs whose text the fill may change: those holding a '{'
  if (memory_limit < FillFloor::kLargestLimit) {
    changing.reserve(texts.size());
    for (const std::string& text : texts) changing.push_back(text.find('{') != std::string::npos);
    PartMarkup markup{[&] { return document.kept_markup_floor(paragraphs, texts, changing); },
                      [&](std::size_t i) { return document.pieces_floor(paragraphs[i]); },
                      part_bound.value_or(docx::MemoryEstimate::bound_of_size(document.source_size()))};
    floor.emplace(texts, entries, memory_limit, std::move(markup));
  }
  WorkLeft work_left(work);
  ParagraphFill fill(entries);
  const ParagraphFill::BeforeTurn replacing = [&](std::size_t e, std::size_t occurrences) {
    if (floor) floor->replacing(e, occurrences);
    work_left.replacing(occurrences, entries[e].value.size());
  };
  std::vector<bool> is_left(entries.size(), false);
  std::vector<std::size_t> left_here;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    std::string& text = texts[i];
    if (text.find('{') == std::string::npos) continue;
    if (floor) floor->begin(i, text);
    left_here.clear();
    fill.fill(document, paragraphs[i], text, replacing, left_here);
    for (const std::size_t e : left_here) {
      if (!is_left[e]) {
        is_left[e] = true;
        left.push_back(e);
      }
    }
    if (floor) floor->end();
  }
  return left;
}

}  // namespace quernly
