#include "utils/marker_fill.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>

#include "utils/docx/memory_estimate.h"
#include "utils/docx/package.h"
#include "utils/paragraph_fill.h"
#include "utils/text_utils.h"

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
// `a` less `b`, or nothing.
std::uint64_t less_or_none(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::uint64_t count_of(std::string_view text, char c) { return count_byte(text, c); }

// The text elements that writing `value` makes for certain beside its tabs
// and breaks: each stretch between two of them (which stand apart from any
// text around the value) that holds no '{'. No occurrence begins in such a
// stretch, so only one that begins before it, and so takes out the tab or
// break just before it, can change it.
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
// Both count the paragraphs' texts by MemoryEstimate::texts_floor plus
// paragraph_floor of the largest, and each '{' of them at kMarkerCost (the
// reader keeps an entry of the marker counts for every '{' of character
// data). Of a text they follow its bytes; of them, the tabs and breaks that
// values brought in (pieces: each an element of its own) and the text
// elements between two such pieces that hold no '{'
// (lasting_text_elements); and its '{' and '}'.
//
// The part as it stands counts each paragraph's text as it is. A fill whose
// values bring in other entries' markers may build far more text on the way
// than it ends with, and that text is in memory all the same; so the fill
// stops where the part on the way passes the bound (fill_grows_too_large),
// and the floor of the part it ends with only chooses the message: where
// that one passes too, the copy itself could not be read back
// (filled_main_part_too_large).
//
// The part the fill ends with counts what each paragraph keeps whatever the
// later entries do, though a later entry may take text out again (a value
// shorter than its marker text, or without the tabs, line feeds or '{' that
// its marker text holds):
// - an entry's occurrences in a text do not overlap, and each holds its
//   marker text's '{' and '}', so an entry replaces at most as many
//   occurrences as the text as it then stands holds '{', as it holds '}',
//   and as the fewer of the two (the measures of the text);
// - each occurrence takes out at most its marker text's bytes and '{' less
//   its value's, and adds to the measures at most its value's '{' less its
//   marker text's, its '}' less its marker text's, and the more of the two;
// - it takes out at most as many pieces as its marker text holds tabs and
//   line feeds, and changes at most as many lasting text elements, less
//   those its value brings in: one that it changes stands right after a
//   piece that it takes out, or is the one it begins in (never, for a marker
//   text that begins with a '{', which none holds).
// Over the entries after k, a text holding U of a measure therefore loses at
// most U * loss_after(k), where loss_after(last) = 0 and loss_after(k - 1) =
// takes(k) + (1 + adds(k)) * loss_after(k); the least of the three bounds
// holds. Paragraphs not yet filled count with their texts
// in the part as it stands, and with what they keep whatever every entry
// does in the part the fill ends with; what any paragraph keeps also bounds
// the largest one from below.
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
      entry.search_opening = count_of(search, '{');
      entry.value_opening = count_of(value, '{');
      entry.search_closing = count_of(search, '}');
      entry.value_closing = count_of(value, '}');
      // A carriage return in a marker text stands for none of the paragraph's
      // pieces: a break reads as a line feed.
      entry.search_pieces = count_of(search, '\t') + count_of(search, '\n');
      entry.value_pieces = count_of(value, '\t') + count_of(value, '\n') + count_of(value, '\r');
      entry.value_texts = lasting_text_elements(value);
      // An empty marker text is never replaced; any other bounds its
      // occurrences by the measures its characters are of.
      if (search.empty()) continue;
      entry.search_texts = entry.search_pieces + (search.front() == '{' ? 0 : 1);
      if (entry.search_opening == 0) measured_[kOpening] = measured_[kFewer] = false;
      if (entry.search_closing == 0) measured_[kClosing] = measured_[kFewer] = false;
    }
    // From the last entry back: what the entries after each take out at most,
    // per unit of each measure.
    Losses loss{};
    for (std::size_t e = entries_.size(); e-- > 0;) {
      Entry& entry = entries_[e];
      entry.loss_after = loss;
      if (entry.search_size == 0) continue;
      const Amounts takes{less_or_none(entry.search_size, entry.value_size),
                          less_or_none(entry.search_pieces, entry.value_pieces),
                          less_or_none(entry.search_texts, entry.value_texts),
                          less_or_none(entry.search_opening, entry.value_opening)};
      const std::uint64_t adds_opening = less_or_none(entry.value_opening, entry.search_opening);
      const std::uint64_t adds_closing = less_or_none(entry.value_closing, entry.search_closing);
      const std::uint64_t adds[kMeasures] = {adds_opening, adds_closing, std::max(adds_opening, adds_closing)};
      for (int m = 0; m < kMeasures; ++m) {
        const std::uint64_t times = add_sat(1, adds[m]);
        Amounts& after = loss[m];
        after.bytes = add_sat(takes.bytes, mul_sat(times, after.bytes));
        after.pieces = add_sat(takes.pieces, mul_sat(times, after.pieces));
        after.texts = add_sat(takes.texts, mul_sat(times, after.texts));
        after.braces = add_sat(takes.braces, mul_sat(times, after.braces));
      }
    }
    loss_all_ = loss;
    std::uint64_t largest = 0;
    for (const std::string& text : texts) {
      const Pending pending = pending_text(text);
      pending_now_.bytes += pending.now.bytes;
      pending_now_.braces += pending.now.braces;
      pending_kept_.bytes += pending.kept.bytes;
      pending_kept_.braces += pending.kept.braces;
      largest = std::max(largest, pending.kept.bytes);
    }
    largest_ = docx::MemoryEstimate::paragraph_floor(std::min(largest, limit_), 0, 0);
  }

  // The paragraph at `index`, whose text is `text`, is filled next.
  void begin(std::size_t index, const std::string& text) {
    const Pending pending = pending_text(text);
    pending_now_.bytes -= pending.now.bytes;
    pending_now_.braces -= pending.now.braces;
    pending_kept_.bytes -= pending.kept.bytes;
    pending_kept_.braces -= pending.kept.braces;
    index_ = index;
    now_ = pending.now;
    closing_ = count_of(text, '}');
  }

  // Entry `e` is about to replace `occurrences` occurrences in the paragraph
  // being filled. Throws when the part can no longer stay within the limit.
  void replacing(std::size_t e, std::uint64_t occurrences) {
    const Entry& entry = entries_[e];
    // The occurrences stand in the text: what they take out is there.
    now_.bytes = add_sat(now_.bytes - occurrences * entry.search_size, mul_sat(occurrences, entry.value_size));
    now_.braces = add_sat(now_.braces - occurrences * entry.search_opening, mul_sat(occurrences, entry.value_opening));
    closing_ = add_sat(closing_ - occurrences * entry.search_closing, mul_sat(occurrences, entry.value_closing));
    // Each occurrence takes out at most as many pieces as its marker text
    // holds tabs and line feeds, and changes at most as many lasting text
    // elements (one more where it does not begin with a '{').
    now_.pieces = add_sat(less_or_none(now_.pieces, mul_sat(occurrences, entry.search_pieces)),
                          mul_sat(occurrences, entry.value_pieces));
    now_.texts = add_sat(less_or_none(now_.texts, mul_sat(occurrences, entry.search_texts)),
                         mul_sat(occurrences, entry.value_texts));
    check(kept_after(now_, most_taken(entry.loss_after, now_.braces, closing_)));
  }

  // The paragraph being filled is done: its text is final.
  void end() {
    largest_ = std::max(largest_, docx::MemoryEstimate::paragraph_floor(now_.bytes, now_.pieces, now_.texts));
    done_.push_back(index_);
    done_text_.bytes = add_sat(done_text_.bytes, now_.bytes);
    done_text_.pieces = add_sat(done_text_.pieces, now_.pieces);
    done_text_.texts = add_sat(done_text_.texts, now_.texts);
    done_text_.braces = add_sat(done_text_.braces, now_.braces);
    if (kept_) done_markup_ = add_sat(done_markup_, markup_.pieces(index_));
    // The paragraph now counts among the filled ones, with nothing of its
    // own in the making.
    now_ = {};
    closing_ = 0;
    check({});
  }

 private:
  // What the floors follow of a text: its bytes; of them, its pieces and
  // lasting text elements (texts) and its '{' (braces).
  struct Amounts {
    std::uint64_t bytes = 0, pieces = 0, texts = 0, braces = 0;
  };
  // What bounds the occurrences an entry replaces in a text: its '{', its
  // '}', the fewer of the two.
  enum Measure { kOpening, kClosing, kFewer, kMeasures };
  using Losses = std::array<Amounts, kMeasures>;  // per unit of each measure

  struct Entry {
    std::uint64_t search_size = 0, value_size = 0;
    std::uint64_t search_opening = 0, value_opening = 0;  // '{'
    std::uint64_t search_closing = 0, value_closing = 0;  // '}'
    std::uint64_t search_pieces = 0;                      // tabs and line feeds
    std::uint64_t search_texts = 0;                       // lasting text elements one occurrence may change
    std::uint64_t value_pieces = 0;                       // tabs, line feeds and carriage returns
    std::uint64_t value_texts = 0;                        // lasting text elements
    Losses loss_after{};                                  // by the entries after this one
  };

  // A paragraph not yet filled: its text as it is, and what it keeps
  // whatever every entry does.
  struct Pending {
    Amounts now, kept;
  };
  Pending pending_text(const std::string& text) const {
    const Amounts now{text.size(), 0, 0, count_of(text, '{')};
    return {now, kept_after(now, most_taken(loss_all_, now.braces, count_of(text, '}')))};
  }

  // The most that entries whose loss per unit of each measure is `loss` take
  // out of a text holding `opening` '{' and `closing` '}'.
  Amounts most_taken(const Losses& loss, std::uint64_t opening, std::uint64_t closing) const {
    const std::uint64_t units[kMeasures] = {opening, closing, std::min(opening, closing)};
    constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
    Amounts most{kAll, kAll, kAll, kAll};
    for (int m = 0; m < kMeasures; ++m) {
      if (!measured_[m]) continue;
      most.bytes = std::min(most.bytes, mul_sat(units[m], loss[m].bytes));
      most.pieces = std::min(most.pieces, mul_sat(units[m], loss[m].pieces));
      most.texts = std::min(most.texts, mul_sat(units[m], loss[m].texts));
      most.braces = std::min(most.braces, mul_sat(units[m], loss[m].braces));
    }
    return most;
  }

  // What a text holding `now` keeps when `most` is taken out of it at most.
  static Amounts kept_after(const Amounts& now, const Amounts& most) {
    Amounts kept;
    kept.pieces = less_or_none(now.pieces, most.pieces);
    kept.texts = less_or_none(now.texts, most.texts);
    kept.braces = less_or_none(now.braces, most.braces);
    // The pieces and the '{' kept are bytes of the text as well.
    kept.bytes = std::max(less_or_none(now.bytes, most.bytes), add_sat(kept.pieces, kept.braces));
    return kept;
  }

  // The floor while the paragraph being filled counts with `paragraph` and
  // the paragraphs not yet filled with `pending`. Filled paragraphs count by
  // their texts, or, once the markup counts, by their pieces of text (each
  // '{' at kMarkerCost all the same).
  std::uint64_t floor(const Amounts& paragraph, const Amounts& pending) const {
    using docx::MemoryEstimate;
    const bool by_text = !kept_;
    const std::uint64_t bytes = add_sat(add_sat(by_text ? done_text_.bytes : 0, pending.bytes), paragraph.bytes);
    const std::uint64_t pieces = add_sat(by_text ? done_text_.pieces : 0, paragraph.pieces);
    const std::uint64_t texts = add_sat(by_text ? done_text_.texts : 0, paragraph.texts);
    const std::uint64_t braces = add_sat(add_sat(done_text_.braces, pending.braces), paragraph.braces);
    // Every byte, piece and text element costs more than one: so many pass
    // the limit (and past this the floor's arithmetic cannot overflow).
    if (add_sat(bytes, texts) > limit_) return add_sat(bytes, texts);
    const std::uint64_t floor =
        add_sat(MemoryEstimate::texts_floor(bytes, std::min(pieces, bytes), texts) +
                    std::max(largest_, MemoryEstimate::paragraph_floor(paragraph.bytes,
                                                                       std::min(paragraph.pieces, paragraph.bytes),
                                                                       paragraph.texts)),
                mul_sat(braces, MemoryEstimate::kMarkerCost));
    return by_text ? floor : add_sat(floor, add_sat(*kept_, done_markup_));
  }

  // Throws when the floor passes the limit while the paragraph being filled
  // holds what it does now and keeps `at_end` of it whatever the later
  // entries do.
  void check(const Amounts& at_end) {
    std::uint64_t at = floor(now_, pending_now_);
    if (!kept_ && at <= limit_ && add_sat(at, markup_.bound) > limit_) {
      // The markup could make the difference: from here on it counts.
      kept_ = markup_.kept();
      for (const std::size_t index : done_) done_markup_ = add_sat(done_markup_, markup_.pieces(index));
      at = floor(now_, pending_now_);
    }
    if (at <= limit_) return;
    if (floor(at_end, pending_kept_) > limit_) throw docx::filled_main_part_too_large();
    throw fill_grows_too_large();
  }

  std::uint64_t limit_;
  std::vector<Entry> entries_;
  PartMarkup markup_;
  bool measured_[kMeasures] = {true, true, true};  // the measures that bound every entry's occurrences
  Losses loss_all_{};                              // by all entries
  Amounts pending_now_;                            // bytes and '{' of the paragraphs not yet filled
  Amounts pending_kept_;                           // kept by them whatever every entry does
  std::vector<std::size_t> done_;                  // the paragraphs filled
  Amounts done_text_;                              // of the paragraphs filled
  std::optional<std::uint64_t> kept_;              // the markup kept, once it counts
  std::uint64_t done_markup_ = 0;                  // the pieces of the paragraphs filled, once the markup counts
  std::uint64_t largest_ = 0;                      // paragraph_floor of the largest paragraph
  // The paragraph being filled: its index, what the floors follow of its
  // text, and its '}'.
  std::size_t index_ = 0;
  Amounts now_;
  std::uint64_t closing_ = 0;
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
