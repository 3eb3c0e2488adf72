#pragma once
// What reading and filling one XML part costs in memory, estimated from its
// bytes before any of it is parsed, so that a part too large to read is
// refused while it is still being inflated: a small package can inflate into
// millions of elements.
//
// The estimate follows what the engine really builds from the part:
// - the XML itself, parsed in place, and the serialised copy a fill makes;
// - one parsed node per element, text node, comment or processing
//   instruction, one record per attribute (the parser's own sizes);
// - per paragraph, its place in the list of paragraphs and its text, read
//   once and kept while the document is open;
// - per '{' in text, an entry of the marker counts and the copies that the
//   listing or the batch's warning make of it;
// - for the paragraph with the most pieces of text (text elements, tabs,
//   breaks), the list of pieces and the copies of its text that a
//   replacement in it makes (one paragraph is filled at a time);
// - the part's compressed bytes as the package holds them and as the copy
//   holds them again.
// The bytes are read as XML is lexed: tags with their quoted attribute
// values, comments, CDATA sections, processing instructions and document
// type declarations each end where the parser ends them, so text inside them
// neither adds nodes nor ends them early. Zero bytes are skipped, so a part
// in UTF-16 or UTF-32 is read through its ASCII markup.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quernly::docx {

class MemoryEstimate {
 public:
  // Per byte of XML: the buffer it is parsed in and the serialised copy.
  static constexpr std::uint64_t kByteCost = 2;
  // Per byte of character data: the paragraphs' texts kept for counting and
  // filling.
  static constexpr std::uint64_t kTextByteCost = 1;
  // Per parsed node (an element, a text node, a comment, a processing
  // instruction, a CDATA section) and per attribute: the parser's records.
  static constexpr std::uint64_t kNodeCost = 64;
  static constexpr std::uint64_t kAttributeCost = 40;
  // Per paragraph: its entry in the list of paragraphs and its text's
  // string, with the room those lists take while they grow.
  static constexpr std::uint64_t kParagraphCost = 48;
  // Per '{' in text: an entry of the marker counts (its name kept twice, in
  // the order and in the index), and its row in a listing or warning.
  static constexpr std::uint64_t kMarkerCost = 256;
  // For the paragraph with the most pieces: per piece of text, the engine's
  // record of it and the new content a replacement builds; per byte of its
  // text, the copies a replacement makes.
  static constexpr std::uint64_t kPieceCost = 96;
  static constexpr std::uint64_t kPieceTextByteCost = 6;
  // Per compressed byte: the package's own copy and that of the new package.
  static constexpr std::uint64_t kCompressedByteCost = 2;

  // `compressed_size`: the size of the part as the package stores it.
  explicit MemoryEstimate(std::uint64_t compressed_size = 0) : fixed_(compressed_size * kCompressedByteCost) {}

  // True when a part of `size` bytes, stored in `compressed_size`, stays
  // within `limit` whatever it holds: no byte adds more than a '{' does.
  static bool cannot_exceed(std::uint64_t size, std::uint64_t compressed_size, std::uint64_t limit);

  // An upper bound of of(xml, compressed_size), found in one fast pass: each
  // byte is charged the most that a byte of its value can add.
  static std::uint64_t bound(std::string_view xml, std::uint64_t compressed_size);

  // An upper bound of of(xml, compressed_size), the cheapest of
  // cannot_exceed's, bound and of itself that tells whether it passes
  // `limit`.
  static std::uint64_t bound_within(std::string_view xml, std::uint64_t compressed_size, std::uint64_t limit);

  // Whether of(xml, compressed_size) passes `limit` (bound_within).
  static bool exceeds(std::string_view xml, std::uint64_t compressed_size, std::uint64_t limit) {
    return bound_within(xml, compressed_size, limit) > limit;
  }

  // Takes in the next bytes of the part.
  void scan(std::string_view bytes);

  // The estimate of the bytes taken in so far, in bytes.
  std::uint64_t cost() const;

  // The estimate of a whole part.
  static std::uint64_t of(std::string_view xml, std::uint64_t compressed_size);

  // Floors of the estimate from the texts of a part's paragraphs (those the
  // engine reads and fills), for a fill that must tell, while it is still
  // making a part, that the part can no longer stay within a bound. `bytes`
  // counts bytes of text; `pieces`, those of them known to be written as an
  // element of their own (a tab or break that a value brought in); `texts`,
  // text elements known to stand on their own (between two such pieces). of()
  // is at least texts_floor of all the paragraphs' bytes, pieces and text
  // elements plus paragraph_floor of any one paragraph's:
  // - each byte of text is a byte of character data (kByteCost +
  //   kTextByteCost) or stands for an element (which costs far more); a
  //   piece is an element of at least kShortestPiece bytes, a text element
  //   one of at least kShortestText bytes holding a text node;
  // - the paragraph with the most pieces costs at least what any one
  //   paragraph does: kPieceTextByteCost per byte of its character data,
  //   kPieceCost per piece, and every element of text is a piece.
  static constexpr std::uint64_t kShortestPiece = 5;  // "<br/>"
  static constexpr std::uint64_t kShortestText = 7;   // "<t></t>"
  static constexpr std::uint64_t texts_floor(std::uint64_t bytes, std::uint64_t pieces, std::uint64_t texts) {
    return (bytes - pieces) * (kByteCost + kTextByteCost) + pieces * (kShortestPiece * kByteCost + kNodeCost) +
           texts * (kShortestText * kByteCost + 2 * kNodeCost);
  }
  static constexpr std::uint64_t paragraph_floor(std::uint64_t bytes, std::uint64_t pieces, std::uint64_t texts) {
    return (bytes - pieces) * kPieceTextByteCost + (pieces + texts) * kPieceCost;
  }
  static_assert(kShortestPiece * kByteCost + kNodeCost >= kByteCost + kTextByteCost);
  static_assert(kPieceCost >= kPieceTextByteCost);

  // Floors of what one node of a parsed part adds to the estimate of the
  // part it is serialised into, from the node's own names and values (a
  // value as parsed is never longer than it is written): an element and its
  // tags ("<n>" and "</n>" around content, else "<n/>"; a paragraph's entry
  // too), one attribute
  // (' n="v"'), character data (a text node or CDATA section), a comment;
  // processing instructions and declarations count as a node. Summed over
  // any nodes of a part, they stay within of() of the part they are written
  // into, as long as no two text nodes counted stand side by side there (the
  // reader would take them for one).
  static constexpr std::uint64_t element_floor(std::uint64_t name_size, bool paragraph, bool with_content) {
    return kNodeCost + (with_content ? 2 * name_size + 5 : name_size + 3) * kByteCost +
           (paragraph ? kParagraphCost : 0);
  }
  static constexpr std::uint64_t attribute_floor(std::uint64_t name_size, std::uint64_t value_size) {
    return kAttributeCost + (name_size + value_size + 4) * kByteCost;
  }
  static constexpr std::uint64_t character_data_floor(std::uint64_t size) {
    return size == 0 ? 0 : kNodeCost + size * (kByteCost + kTextByteCost);
  }
  static constexpr std::uint64_t comment_floor(std::uint64_t size) { return kNodeCost + size * kByteCost; }
  static constexpr std::uint64_t other_node_floor() { return kNodeCost; }
  // What texts_floor charges a byte of text that stands for no element of
  // its own.
  static constexpr std::uint64_t kTextFloorPerByte = kByteCost + kTextByteCost;

  // An upper bound of of() for any part of `size` bytes, its compressed
  // bytes aside.
  static std::uint64_t bound_of_size(std::uint64_t size);

 private:
  enum class Lex : unsigned char {
    Text,         // character data
    TagOpen,      // after '<'
    Name,         // an element's name in its start tag
    Tag,          // the rest of a start tag
    Quoted,       // an attribute value in a start tag
    EndName,      // the name in an end tag
    EndTag,       // the rest of an end tag
    Bang,         // after "<!"
    BangDash,     // after "<!-"
    Comment,      // inside "<!--"
    CData,        // inside "<![" (a CDATA section)
    Declaration,  // inside "<!" otherwise (a document type declaration)
    DeclQuoted,   // a quoted string in a declaration
    Instruction,  // inside "<?"
  };
  enum class Kind : unsigned char { Other, Paragraph, Piece };

  void push_name(char c);
  Kind name_kind() const;
  void open_tag_ends(bool self_closing);
  void end_tag_ends();
  void paragraph_ends();

  std::uint64_t fixed_ = 0;  // the compressed bytes' share
  std::uint64_t bytes_ = 0;
  std::uint64_t text_bytes_ = 0;
  std::uint64_t nodes_ = 0;
  std::uint64_t attributes_ = 0;
  std::uint64_t paragraphs_ = 0;
  std::uint64_t markers_ = 0;
  std::uint64_t largest_paragraph_ = 0;  // the cost of the paragraph with the most pieces so far

  Lex lex_ = Lex::Text;
  bool text_pending_ = true;  // the next byte of character data starts a text node
  bool last_slash_ = false;   // the last byte of a start tag was '/'
  unsigned char run_ = 0;     // '-' or ']' or '?' seen just before, towards an end marker
  char quote_ = 0;
  std::uint32_t nesting_ = 0;  // of '<' in a declaration
  Kind kind_ = Kind::Other;    // of the element whose start tag is being read
  char name_[16] = {};         // the local name read so far
  std::size_t name_size_ = 0;  // past sizeof name_: too long to matter

  // The paragraph being read: how deep paragraphs are nested where the
  // bytes stand, its pieces and text bytes.
  std::uint32_t paragraph_depth_ = 0;
  std::uint64_t pieces_ = 0;
  std::uint64_t piece_text_bytes_ = 0;
};

}  // namespace quernly::docx
