#pragma once
// The entry type that the fill's files share: one marker text and the text
// that replaces it. It stands below marker_fill.h, paragraph_fill.h and
// marker_tree.h, so that their includes run one way.

#include <string>

namespace quernly {

// One entry to replace: a marker text ("{" + name + "}": it begins with "{"
// and ends with "}") and the text that replaces it, already safe for XML.
struct MarkerReplacement {
  std::string search;
  std::string value;
};

}  // namespace quernly
