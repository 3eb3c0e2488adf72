#pragma once
// Filling one paragraph with a list of entries in the list's order, as
// Document::replace_in_paragraph called for each entry in turn would, in
// time that follows the paragraph's text and what the replacements write
// rather than the paragraph's length times the entries it holds.

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "utils/docx/document.h"
#include "utils/marker_replacement.h"

namespace quernly {

class ParagraphFill {
 public:
  // `entries` must outlive the object: the paragraphs' new texts point into
  // their values while a paragraph is filled.
  explicit ParagraphFill(const std::vector<MarkerReplacement>& entries);
  ~ParagraphFill();
  ParagraphFill(const ParagraphFill&) = delete;
  ParagraphFill& operator=(const ParagraphFill&) = delete;

  // Called before entry `e` replaces `occurrences` occurrences in the
  // paragraph; it may throw, which leaves the paragraph as the earlier
  // entries left it.
  using BeforeTurn = std::function<void(std::size_t e, std::size_t occurrences)>;

  // Applies the entries in their order to `paragraph`, whose text is `text`:
  // each entry replaces the occurrences of its marker text that stand in
  // the paragraph's text when its turn comes, left to right and without
  // overlap, including those that the values of earlier entries brought in
  // or made with the text around them, and never looks at the paragraph
  // again afterwards. The document's elements change exactly as
  // Document::replace_in_paragraph would change them, entry by entry.
  // `text` receives the paragraph's text afterwards (also when
  // `before_turn` throws); `left` receives, in their order, the entries that
  // left occurrences because they cross the boundary of a hyperlink.
  void fill(docx::Document& document, pugi::xml_node paragraph, std::string& text, const BeforeTurn& before_turn,
            std::vector<std::size_t>& left);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quernly
