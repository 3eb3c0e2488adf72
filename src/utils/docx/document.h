#pragma once
// The main document part of a .docx package as a DOM: the body's paragraphs
// in visit order, the text of paragraphs and runs, and in-place replacement
// of text that keeps every run's formatting and every non-text element.

#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quernly::docx {

class Document {
 public:
  // Parses the main part in place (the document keeps the buffer). A part in
  // another encoding than UTF-8 is decoded first and its declaration made to
  // name UTF-8, the form it is serialised in. Throws PackageError when it is
  // no document body or its text cannot be decoded.
  explicit Document(std::string xml);

  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The paragraphs to read and fill, in visit order: every paragraph that is
  // a direct child of the body, then for each body-level table each row,
  // each cell (every w:tc once, merged or not) and each of its paragraphs.
  std::vector<pugi::xml_node> paragraphs() const;

  // The text of a paragraph: the text of its direct runs and of the runs of
  // its hyperlinks, in document order.
  std::string paragraph_text(pugi::xml_node paragraph) const;

  // What one replace_in_paragraph call did.
  struct Replaced {
    int replaced = 0;      // occurrences replaced
    int across_links = 0;  // occurrences left because they cross the boundary of a hyperlink
  };

  // Replaces every occurrence of `search` in the paragraph's text by
  // `replacement`, left to right without overlap. (A fill applies its whole
  // list of entries with ParagraphFill, which leaves a paragraph exactly as
  // calling this for each entry in turn would; this plain form is what it is
  // checked against.) The replacement goes into
  // the run where the occurrence starts (keeping that run's formatting); the
  // rest of the occurrence is cut from the runs it spans. Nothing else of the
  // paragraph changes: other runs, pictures, breaks, fields and hyperlinks
  // stay as and where they were. An occurrence whose characters lie partly
  // inside and partly outside a hyperlink (or in two hyperlinks) is left
  // alone and counted in `across_links`; a text element without characters
  // (say, of an empty hyperlink) holds none of an occurrence, so it does not
  // decide where the occurrence stands.
  // When `text` is given, it receives the paragraph's text after the change;
  // when `value_starts` is given, it receives where in that text each
  // replacement begins, in order (a replacement reads back with as many
  // bytes as it has: only a carriage return changes, into a line feed).
  // When `before_change` is given, it is called with the number of
  // occurrences to be replaced once they are known and before anything is
  // changed; it may throw to leave the paragraph as it is.
  using BeforeChange = std::function<void(std::size_t occurrences)>;
  Replaced replace_in_paragraph(pugi::xml_node paragraph, std::string_view search, std::string_view replacement,
                                std::string* text = nullptr, std::vector<std::size_t>* value_starts = nullptr,
                                const BeforeChange& before_change = {});

  // One piece of a paragraph's text: a w:t element (its characters) or a
  // one-character element (tab, line break, no-break hyphen).
  struct Atom {
    pugi::xml_node node;
    pugi::xml_node container;  // the paragraph, or the hyperlink holding the run
    std::size_t start = 0;     // byte offsets in the paragraph text
    std::size_t end = 0;
    bool is_text = false;  // a w:t element
  };

  // The pieces of a paragraph's text in reading order, and that text.
  void read_atoms(pugi::xml_node paragraph, std::vector<Atom>& atoms, std::string& text) const;

  // The elements a fill writes, as replace_in_paragraph writes them: each
  // leaves the element of every other piece as it is.
  enum class Written { Text, Tab, Break };
  // Gives text element `t` the characters `text` (without tabs and line
  // breaks, not empty): its first text node takes them and its other
  // content goes; its attributes stay, and it is marked space-preserving
  // when `preserve` and it says nothing of white space yet.
  void rewrite_text(pugi::xml_node t, std::string_view text, bool preserve);
  // Puts a new element before `anchor`, in the same run: a text element
  // holding `text` (space-preserving when `preserve`), a tab or a line break.
  void insert_before(pugi::xml_node anchor, Written kind, std::string_view text, bool preserve);
  // Takes `element` out of its run.
  void remove(pugi::xml_node element);

  // The whole part, serialised without reformatting.
  std::string serialize() const;

  // The size of the part's text as parsed (in UTF-8), and whether that text
  // was decoded from another encoding (it differs from the part's bytes).
  std::size_t source_size() const { return source_size_; }
  bool decoded() const { return decoded_; }

  // A floor of what the reader estimates (MemoryEstimate) for the part as a
  // fill of `paragraphs` leaves it, from the markup that the fill keeps
  // whatever it writes, that is all of it but the text it may change. A
  // fill changes only the pieces of text (text elements, tabs, breaks) in
  // the runs of the paragraphs marked in `changing`, and the character data
  // standing directly in those runs; those count for nothing here. In the
  // other paragraphs of the list, whose `texts` (as paragraph_text reads
  // them) the fill's own floor counts, each character counts for as much
  // less as that floor charges it. The result is the same before, during
  // and after such a fill, and it never counts what the fill's floor counts.
  std::uint64_t kept_markup_floor(const std::vector<pugi::xml_node>& paragraphs, const std::vector<std::string>& texts,
                                  const std::vector<bool>& changing) const;

  // The same floor for what kept_markup_floor leaves out of a paragraph
  // marked as changing, as the paragraph stands now: the pieces of text in
  // its runs and the character data standing directly in them.
  std::uint64_t pieces_floor(pugi::xml_node paragraph) const;

 private:
  void collect_atoms(pugi::xml_node paragraph, std::vector<Atom>& atoms, std::string& text) const;
  // The piece of text that `child`, a child of a run, stands for: its own
  // characters for a text element (`is_text`), one character for a tab, a
  // line break and the like, nothing (null) for anything else.
  const char* piece_of(pugi::xml_node child, bool& is_text) const;
  // Calls `run` with each run of the paragraph whose text reads into the
  // paragraph's: its direct runs and the runs of its hyperlinks, in order,
  // each with its container (the paragraph or the hyperlink).
  template <class F>
  void for_each_run(pugi::xml_node paragraph, F&& run) const;
  void collect_run(pugi::xml_node run, pugi::xml_node container, std::vector<Atom>& atoms, std::string& text) const;
  // The attribute `local` of `element` in the document's Word namespace,
  // whatever prefix names that namespace there; null when there is none.
  pugi::xml_attribute word_attribute(pugi::xml_node element, std::string_view local) const;
  // Replaces `node` by the elements that write `text` by the run-writing
  // rule: tab -> w:tab, line feed and carriage return -> w:br, other stretches
  // -> w:t (space-preserving where they begin or end with white space).
  // True when `node` stays and holds all of `text`.
  bool write_text_in_place(pugi::xml_node node, std::string_view text);

  // The atoms and text of the paragraph replace_in_paragraph last worked
  // on, as they stand after its changes; a null paragraph when none.
  pugi::xml_node atoms_paragraph_;
  std::vector<Atom> atoms_;
  std::string atoms_text_;
  std::string buffer_;  // parsed in place: the DOM points into it
  std::size_t source_size_ = 0;
  bool decoded_ = false;
  pugi::xml_document doc_;
  pugi::xml_node body_;
  std::string word_ns_;  // the namespace of the document element
  std::string p_, r_, t_, tbl_, tr_, tc_, hyperlink_, tab_, ptab_, br_, cr_, no_break_hyphen_;
};

// Whether a text element holding a text that begins with `head` and ends
// with `tail` must preserve its white space: its first or its last character
// is white space. `head` needs the text's first four bytes (or all of it),
// `tail` its last five (or all of it), enough to decode the last character
// as reading the whole text from its start would.
bool needs_preserved_space(std::string_view head, std::string_view tail);

}  // namespace quernly::docx
