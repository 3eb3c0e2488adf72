#pragma once
// Replacing a list of marker texts in the paragraphs of a document, entry by
// entry in the list's order, with the work of each paragraph following the
// markers it holds rather than the length of the list.

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "utils/docx/document.h"

namespace quernly {

// One entry to replace: a marker text ("{" + name + "}": it begins with "{"
// and ends with "}") and the text that replaces it, already safe for XML.
struct MarkerReplacement {
  std::string search;
  std::string value;
};

// For each paragraph, applies the entries in their order to the paragraph as
// the earlier entries left it (Document::replace_in_paragraph): an entry
// replaces the occurrences of its marker text that stand in the paragraph's
// text when its turn comes, including those that the values of earlier
// entries brought in, and never looks at the paragraph again afterwards.
// Entries whose marker text the paragraph does not hold at their turn are
// not tried. `texts` holds each paragraph's current text and is kept up to
// date. Returns the indices of the entries that had occurrences left because
// they cross the boundary of a hyperlink, ordered by the paragraph where each
// was first left (entries of one paragraph in their own order).
//
// `memory_limit` bounds what the reader may estimate for the part the fill
// makes (docx::MemoryEstimate): as soon as the texts being built show that
// the part can no longer stay within it, the fill stops, before the
// replacement that would build such a text, with
// docx::filled_main_part_too_large(). It stops only where the part the fill
// would end with is surely past the limit, whatever the later entries take
// out again. The texts count, and so does the markup the part keeps (the
// most of a template with one run per character); `part_bound`, an upper
// bound of the estimate of the part as it was read, spares working that out
// where it cannot matter (none: the part's size tells).
std::vector<std::size_t> replace_markers_in_paragraphs(
    docx::Document& document, const std::vector<pugi::xml_node>& paragraphs, std::vector<std::string>& texts,
    const std::vector<MarkerReplacement>& entries,
    std::uint64_t memory_limit = std::numeric_limits<std::uint64_t>::max(),
    std::optional<std::uint64_t> part_bound = std::nullopt);

}  // namespace quernly
