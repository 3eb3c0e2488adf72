#include "utils/docx/memory_estimate.h"

#include <algorithm>
#include <limits>

namespace quernly::docx {

namespace {

using E = MemoryEstimate;

// The most one byte can add, by its value. Every byte is one of the XML and
// may be text in the paragraph with the most pieces. A '<' may start an
// element (or comment, instruction, CDATA section). A '>' may end the start
// tag of a paragraph or of a piece, and be followed by a text node. A '='
// may be an attribute's, and a '{' text's. Every node, attribute, paragraph,
// piece and marker of the estimate is so charged to one byte of its own;
// only a text node at the very start stands after no '>'.
constexpr std::uint64_t kAnyByteCost = E::kByteCost + E::kTextByteCost + E::kPieceTextByteCost;
constexpr std::uint64_t kOpenCost = kAnyByteCost + E::kNodeCost;
constexpr std::uint64_t kCloseCost = kAnyByteCost + E::kNodeCost + std::max(E::kParagraphCost, E::kPieceCost);
constexpr std::uint64_t kEqualsCost = kAnyByteCost + E::kAttributeCost;
constexpr std::uint64_t kBraceCost = kAnyByteCost + E::kMarkerCost;
constexpr std::uint64_t kWorstByteCost = std::max({kOpenCost, kCloseCost, kEqualsCost, kBraceCost});

struct ByteCosts {
  std::uint16_t cost[256];
};

constexpr ByteCosts make_byte_costs() {
  ByteCosts table{};
  for (auto& cost : table.cost) cost = kAnyByteCost;
  table.cost[static_cast<unsigned char>('<')] = kOpenCost;
  table.cost[static_cast<unsigned char>('>')] = kCloseCost;
  table.cost[static_cast<unsigned char>('=')] = kEqualsCost;
  table.cost[static_cast<unsigned char>('{')] = kBraceCost;
  return table;
}

constexpr ByteCosts kByteCosts = make_byte_costs();
static_assert(kWorstByteCost <= 0xFFFF);

// The bytes that end an element's name.
bool ends_name(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>'; }

}  // namespace

bool MemoryEstimate::cannot_exceed(std::uint64_t size, std::uint64_t compressed_size, std::uint64_t limit) {
  const std::uint64_t fixed = compressed_size * kCompressedByteCost + kNodeCost;
  return fixed <= limit && size <= (limit - fixed) / kWorstByteCost;
}

std::uint64_t MemoryEstimate::bound_of_size(std::uint64_t size) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (size > (kMax - kNodeCost) / kWorstByteCost) return kMax;
  return size * kWorstByteCost + kNodeCost;
}

std::uint64_t MemoryEstimate::bound(std::string_view xml, std::uint64_t compressed_size) {
  std::uint64_t cost = compressed_size * kCompressedByteCost + kNodeCost;
  for (const char c : xml) cost += kByteCosts.cost[static_cast<unsigned char>(c)];
  return cost;
}

std::uint64_t MemoryEstimate::bound_within(std::string_view xml, std::uint64_t compressed_size, std::uint64_t limit) {
  if (cannot_exceed(xml.size(), compressed_size, limit)) {
    return compressed_size * kCompressedByteCost + bound_of_size(xml.size());
  }
  const std::uint64_t most = bound(xml, compressed_size);
  return most <= limit ? most : of(xml, compressed_size);
}

std::uint64_t MemoryEstimate::of(std::string_view xml, std::uint64_t compressed_size) {
  MemoryEstimate estimate(compressed_size);
  estimate.scan(xml);
  return estimate.cost();
}

std::uint64_t MemoryEstimate::cost() const {
  std::uint64_t paragraph = largest_paragraph_;
  if (paragraph_depth_ > 0) {
    paragraph = std::max(paragraph, pieces_ * kPieceCost + piece_text_bytes_ * kPieceTextByteCost);
  }
  return fixed_ + bytes_ * kByteCost + text_bytes_ * kTextByteCost + nodes_ * kNodeCost + attributes_ * kAttributeCost +
         paragraphs_ * kParagraphCost + markers_ * kMarkerCost + paragraph;
}

void MemoryEstimate::push_name(char c) {
  if (c == ':') {  // what came before is the prefix
    name_size_ = 0;
    return;
  }
  if (name_size_ < sizeof name_) name_[name_size_] = c;
  ++name_size_;
}

MemoryEstimate::Kind MemoryEstimate::name_kind() const {
  if (name_size_ > sizeof name_) return Kind::Other;
  const std::string_view local(name_, name_size_);
  if (local == "p") return Kind::Paragraph;
  if (local == "t" || local == "tab" || local == "ptab" || local == "br" || local == "cr" || local == "noBreakHyphen") {
    return Kind::Piece;
  }
  return Kind::Other;
}

void MemoryEstimate::paragraph_ends() {
  largest_paragraph_ = std::max(largest_paragraph_, pieces_ * kPieceCost + piece_text_bytes_ * kPieceTextByteCost);
  pieces_ = 0;
  piece_text_bytes_ = 0;
}

void MemoryEstimate::open_tag_ends(bool self_closing) {
  if (kind_ == Kind::Paragraph) {
    ++paragraphs_;
    // A paragraph nested in another (in a text box) counts with the outer one.
    if (!self_closing) ++paragraph_depth_;
  } else if (kind_ == Kind::Piece && paragraph_depth_ > 0) {
    ++pieces_;
  }
}

void MemoryEstimate::end_tag_ends() {
  if (kind_ == Kind::Paragraph && paragraph_depth_ > 0 && --paragraph_depth_ == 0) paragraph_ends();
}

void MemoryEstimate::scan(std::string_view bytes) {
  bytes_ += bytes.size();
  for (const char c : bytes) {
    if (c == '\0') continue;
    // A byte is looked at again in the state it leads to when it ends the
    // state it was read in (the byte after an element's name).
    for (bool again = true; again;) {
      again = false;
      switch (lex_) {
        case Lex::Text:
          if (c == '<') {
            lex_ = Lex::TagOpen;
            break;
          }
          if (text_pending_) {
            ++nodes_;
            text_pending_ = false;
          }
          ++text_bytes_;
          if (paragraph_depth_ > 0) ++piece_text_bytes_;
          if (c == '{') ++markers_;
          break;
        case Lex::TagOpen:
          text_pending_ = true;  // text after whatever this is makes a new node
          name_size_ = 0;
          if (c == '/') {
            lex_ = Lex::EndName;
            break;
          }
          ++nodes_;
          if (c == '!') {
            lex_ = Lex::Bang;
          } else if (c == '?') {
            lex_ = Lex::Instruction;
            run_ = 0;
          } else {
            lex_ = Lex::Name;
            push_name(c);
          }
          break;
        case Lex::Name:
          if (!ends_name(c)) {
            push_name(c);
            break;
          }
          kind_ = name_kind();
          last_slash_ = false;
          lex_ = Lex::Tag;
          again = true;
          break;
        case Lex::Tag:
          if (c == '>') {
            open_tag_ends(last_slash_);
            lex_ = Lex::Text;
          } else if (c == '"' || c == '\'') {
            quote_ = c;
            lex_ = Lex::Quoted;
            last_slash_ = false;
          } else {
            if (c == '=') ++attributes_;
            last_slash_ = c == '/';
          }
          break;
        case Lex::Quoted:
          if (c == quote_) lex_ = Lex::Tag;
          break;
        case Lex::EndName:
          if (!ends_name(c)) {
            push_name(c);
            break;
          }
          kind_ = name_kind();
          lex_ = Lex::EndTag;
          again = true;
          break;
        case Lex::EndTag:
          if (c == '>') {
            end_tag_ends();
            lex_ = Lex::Text;
          }
          break;
        case Lex::Bang:
          if (c == '-') {
            lex_ = Lex::BangDash;
          } else if (c == '[') {
            lex_ = Lex::CData;
            run_ = 0;
          } else {
            lex_ = Lex::Declaration;
            nesting_ = 1;
            again = true;
          }
          break;
        case Lex::BangDash:
          if (c == '-') {
            lex_ = Lex::Comment;
            run_ = 0;
          } else {
            lex_ = Lex::Declaration;
            nesting_ = 1;
            again = true;
          }
          break;
        case Lex::Comment:
          if (c == '>' && run_ >= 2) {
            lex_ = Lex::Text;
          } else {
            run_ = c == '-' ? static_cast<unsigned char>(std::min(run_ + 1, 2)) : 0;
          }
          break;
        case Lex::CData:
          // Its characters are text that the engine reads.
          if (c == '>' && run_ >= 2) {
            lex_ = Lex::Text;
            break;
          }
          run_ = c == ']' ? static_cast<unsigned char>(std::min(run_ + 1, 2)) : 0;
          ++text_bytes_;
          if (paragraph_depth_ > 0) ++piece_text_bytes_;
          if (c == '{') ++markers_;
          break;
        case Lex::Declaration:
          if (c == '"' || c == '\'') {
            quote_ = c;
            lex_ = Lex::DeclQuoted;
          } else if (c == '<') {
            ++nesting_;
          } else if (c == '>' && --nesting_ == 0) {
            lex_ = Lex::Text;
          }
          break;
        case Lex::DeclQuoted:
          if (c == quote_) lex_ = Lex::Declaration;
          break;
        case Lex::Instruction:
          // The XML declaration's pseudo-attributes are parsed as attributes.
          if (c == '>' && run_) {
            lex_ = Lex::Text;
            break;
          }
          if (c == '=') ++attributes_;
          run_ = c == '?';
          break;
      }
    }
  }
}

}  // namespace quernly::docx
