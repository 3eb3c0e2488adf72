#pragma once
// Replacing a list of marker texts in the paragraphs of a document, entry by
// entry in the list's order, with the work of each paragraph following the
// markers it holds rather than the length of the list.

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "utils/docx/document.h"
#include "utils/marker_replacement.h"

namespace quernly {

// What one fill may do besides what its memory allows: how many occurrences
// it replaces and how many bytes of text its values bring in, over all
// paragraphs. A value made of other entries' markers multiplies both at every
// level, also where later entries take it all out again and the copy stays
// small; these bound the time such a fill takes. A fill whose values bring in
// no markers of later entries comes nowhere near them: a template the reader
// takes holds at most about 2 million markers, and a copy it takes at most
// about 170 MB of text.
struct FillWork {
  std::uint64_t occurrences = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value_bytes = std::numeric_limits<std::uint64_t>::max();
};
inline constexpr FillWork kFillWorkLimit{4'000'000, std::uint64_t{512} << 20};

// A fill stopped before it passed one of its bounds; the message follows
// "处理文档失败: ".
class FillRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The text on the way, not the copy, would pass the memory bound: values
// bring in markers that later entries expand.
FillRefused fill_grows_too_large();
// The fill would replace more occurrences than FillWork allows.
FillRefused fill_replaces_too_often(std::uint64_t limit);
// The values would bring in more bytes than FillWork allows.
FillRefused fill_brings_in_too_much(std::uint64_t limit);

// For each paragraph, applies the entries in their order to the paragraph as
// the earlier entries left it, as Document::replace_in_paragraph called for
// each entry in turn would (ParagraphFill): an entry replaces the
// occurrences of its marker text that stand in the paragraph's text when its
// turn comes, including those that the values of earlier entries brought in,
// and never looks at the paragraph again afterwards. The work follows the
// paragraphs' texts and what the values write, not the entries: entries
// whose marker text the paragraph does not hold at their turn are not tried.
// `texts` holds each paragraph's current text and is kept up to date.
// Returns the indices of the entries that had occurrences left because they
// cross the boundary of a hyperlink, ordered by the paragraph where each was
// first left (entries of one paragraph in their own order).
//
// `memory_limit` bounds what the reader may estimate for the part the fill
// makes (docx::MemoryEstimate), at its end and at every step on the way: as
// soon as the texts being built show that the part passes it, the fill
// stops, before the replacement that would build such a text. It stops with
// docx::filled_main_part_too_large() where the part the fill would end with
// is surely past the limit, whatever the later entries take out again, and
// with fill_grows_too_large() where only the part on the way is. The texts
// count, and so does the markup the part keeps (the most of a template with
// one run per character); `part_bound`, an upper bound of the estimate of the
// part as it was read, spares working that out where it cannot matter (none:
// the part's size tells).
//
// `work` bounds the occurrences replaced and the bytes values bring in; the
// fill stops before the replacement that would pass either, with
// fill_replaces_too_often() or fill_brings_in_too_much().
std::vector<std::size_t> replace_markers_in_paragraphs(
    docx::Document& document, const std::vector<pugi::xml_node>& paragraphs, std::vector<std::string>& texts,
    const std::vector<MarkerReplacement>& entries,
    std::uint64_t memory_limit = std::numeric_limits<std::uint64_t>::max(),
    std::optional<std::uint64_t> part_bound = std::nullopt, FillWork work = {});

}  // namespace quernly
