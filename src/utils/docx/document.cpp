#include "utils/docx/document.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/text_encoding.h"
#include "utils/docx/memory_estimate.h"
#include "utils/docx/package.h"
#include "utils/text_utils.h"

namespace quernly::docx {

bool needs_preserved_space(std::string_view head, std::string_view tail) {
  if (head.empty()) return false;
  std::size_t pos = 0;
  if (is_unicode_space(next_code_point(head, pos))) return true;
  // The last character, as reading the text from its start would decode it:
  // every byte that is no continuation byte starts a character there, so the
  // last one starts at the last such byte, and it is the last character only
  // when its sequence ends exactly at the end (else the end is undecodable).
  // A character is at most four bytes long, so five continuation bytes at
  // the end are undecodable whatever stands before them.
  std::size_t start = tail.size();
  while (start > 0 && (static_cast<unsigned char>(tail[start - 1]) & 0xC0) == 0x80) --start;
  if (start == 0) return false;  // continuation bytes only: undecodable
  pos = start - 1;
  const char32_t last = next_code_point(tail, pos);
  return pos == tail.size() && is_unicode_space(last);
}

namespace {

constexpr unsigned kParseFlags =
    pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata | pugi::parse_comments | pugi::parse_pi;

constexpr std::string_view kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kWordNamespaceStrict = "http://purl.oclc.org/ooxml/wordprocessingml/main";

// Element names are a few bytes long: compared here in line, byte by byte,
// and the node's type asked only when the name matches (a processing
// instruction has a name too). Nodes without a name give "".
bool named(const pugi::xml_node& node, const std::string& name) {
  const char* n = node.name();
  const std::size_t size = name.size();
  for (std::size_t i = 0; i < size; ++i) {
    if (n[i] != name[i]) return false;  // also stops at the end of a shorter name
  }
  return n[size] == '\0' && node.type() == pugi::node_element;
}

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

bool begins_or_ends_with_space(std::string_view text) {
  return needs_preserved_space(text.substr(0, 4), text.substr(text.size() - std::min<std::size_t>(text.size(), 5)));
}

bool names_utf8(std::string_view label) {
  return equals_ascii_ignore_case(label, "UTF-8") || equals_ascii_ignore_case(label, "UTF8");
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The encoding that the XML declaration at the start of `xml` names, read
// from bytes in an ASCII-compatible form; empty when there is no declaration
// or it names none.
std::string_view declared_encoding(std::string_view xml) {
  if (xml.size() < 6 || xml.substr(0, 5) != "<?xml" || !is_xml_space(xml[5])) return {};
  const std::size_t close = xml.find("?>");
  if (close == std::string_view::npos) return {};
  const std::string_view decl = xml.substr(0, close);
  for (std::size_t at = decl.find("encoding"); at != std::string_view::npos; at = decl.find("encoding", at + 1)) {
    if (!is_xml_space(decl[at - 1])) continue;
    std::size_t pos = at + 8;
    while (pos < decl.size() && is_xml_space(decl[pos])) ++pos;
    if (pos >= decl.size() || decl[pos] != '=') continue;
    ++pos;
    while (pos < decl.size() && is_xml_space(decl[pos])) ++pos;
    if (pos >= decl.size() || (decl[pos] != '"' && decl[pos] != '\'')) continue;
    const std::size_t end = decl.find(decl[pos], pos + 1);
    if (end == std::string_view::npos) return {};
    return decl.substr(pos + 1, end - pos - 1);
  }
  return {};
}

// The main part's text in UTF-8. The bytes themselves tell a UTF-16 or
// UTF-32 part (by its byte order mark, or by the zero bytes around the
// opening "<"), as XML's own detection does; otherwise the declaration names
// the encoding, and a part that names none, or that starts with the UTF-8
// byte order mark, is UTF-8 already and is kept exactly as it is. Text that
// cannot be decoded completely is refused: a copy written from half-decoded
// text would be damaged. True when the text was decoded (and so changed).
bool decode_main_part(std::string& bytes) {
  using namespace std::string_view_literals;
  const std::string_view view(bytes);
  // The byte patterns hold NUL bytes (UTF-16 and UTF-32 code units of ASCII
  // characters): as string_view literals they keep their whole length.
  if (view.starts_with("\xEF\xBB\xBF"sv)) return false;
  const char* form = nullptr;
  std::size_t bom = 0;
  if (view.starts_with("\xFF\xFE\0\0"sv)) form = "UTF-32LE", bom = 4;
  else if (view.starts_with("\0\0\xFE\xFF"sv)) form = "UTF-32BE", bom = 4;
  else if (view.starts_with("\xFF\xFE"sv)) form = "UTF-16LE", bom = 2;
  else if (view.starts_with("\xFE\xFF"sv)) form = "UTF-16BE", bom = 2;
  else if (view.starts_with("\0\0\0<"sv)) form = "UTF-32BE";
  else if (view.starts_with("<\0\0\0"sv)) form = "UTF-32LE";
  else if (view.starts_with("\0<"sv)) form = "UTF-16BE";
  else if (view.starts_with("<\0"sv)) form = "UTF-16LE";

  const std::string label(form ? std::string_view(form) : declared_encoding(view));
  if (!form && (label.empty() || names_utf8(label))) return false;
  // Only a name as XML spells encodings reaches the converter: no options
  // such as "//IGNORE" that would let it drop text.
  auto letter = [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); };
  const bool well_formed = letter(label[0]) && std::all_of(label.begin(), label.end(), [&](char ch) {
                             return letter(ch) || (ch >= '0' && ch <= '9') || ch == '.' || ch == '_' || ch == '-';
                           });
  if (!well_formed) throw PackageError("主文档部件的编码 " + label + " 无法识别");
  std::string text;
  switch (platform::decode_to_utf8(view.substr(bom), label, text)) {
    case platform::DecodeResult::Ok:
      break;
    case platform::DecodeResult::UnknownEncoding:
      throw PackageError("主文档部件的编码 " + label + " 无法识别");
    case platform::DecodeResult::InvalidText:
      throw PackageError("主文档部件的内容不是有效的 " + label + " 文本");
  }
  // A declaration read from 8-bit bytes must read the same once decoded;
  // when it does not (a part declared UTF-16 over 8-bit bytes), the bytes are
  // not in the encoding they name.
  if (!form) {
    const std::size_t close = view.find("?>");
    if (text.compare(0, close + 2, view.substr(0, close + 2)) != 0) {
      throw PackageError("主文档部件的内容不是有效的 " + label + " 文本");
    }
  }
  bytes = std::move(text);
  return true;
}

}  // namespace

Document::Document(std::string xml) : buffer_(std::move(xml)) {
  decoded_ = decode_main_part(buffer_);
  source_size_ = buffer_.size();
  const auto result = doc_.load_buffer_inplace(buffer_.data(), buffer_.size(), kParseFlags, pugi::encoding_utf8);
  if (!result) {
    throw PackageError(std::string("主文档部件的 XML 无法解析: ") + result.description() + "（位置 " +
                       std::to_string(result.offset) + "）");
  }
  const pugi::xml_node root = doc_.document_element();
  std::string_view root_name = root.name();
  const auto colon = root_name.find(':');
  const std::string prefix = colon == std::string_view::npos ? "" : std::string(root_name.substr(0, colon + 1));
  const std::string_view local = colon == std::string_view::npos ? root_name : root_name.substr(colon + 1);
  const std::string ns_attr = prefix.empty() ? "xmlns" : "xmlns:" + prefix.substr(0, prefix.size() - 1);
  const std::string_view ns = root.attribute(ns_attr.c_str()).value();
  if (local != "document" || (ns != kWordNamespace && ns != kWordNamespaceStrict)) {
    throw PackageError("主文档部件不是 Word 文档正文");
  }
  word_ns_ = ns;
  // The part is written back as UTF-8: its declaration must say so.
  if (const pugi::xml_node decl = doc_.first_child(); decl.type() == pugi::node_declaration) {
    pugi::xml_attribute encoding = decl.attribute("encoding");
    if (encoding && !names_utf8(encoding.value())) encoding.set_value("UTF-8");
  }
  p_ = prefix + "p";
  r_ = prefix + "r";
  t_ = prefix + "t";
  tbl_ = prefix + "tbl";
  tr_ = prefix + "tr";
  tc_ = prefix + "tc";
  hyperlink_ = prefix + "hyperlink";
  tab_ = prefix + "tab";
  ptab_ = prefix + "ptab";
  br_ = prefix + "br";
  cr_ = prefix + "cr";
  no_break_hyphen_ = prefix + "noBreakHyphen";
  body_ = root.child((prefix + "body").c_str());
}

std::vector<pugi::xml_node> Document::paragraphs() const {
  std::vector<pugi::xml_node> out;
  std::vector<pugi::xml_node> tables;
  for (auto child : body_.children()) {
    if (named(child, p_)) out.push_back(child);
    else if (named(child, tbl_)) tables.push_back(child);
  }
  for (auto table : tables) {
    for (auto row : table.children()) {
      if (!named(row, tr_)) continue;
      for (auto cell : row.children()) {
        if (!named(cell, tc_)) continue;
        for (auto para : cell.children()) {
          if (named(para, p_)) out.push_back(para);
        }
      }
    }
  }
  return out;
}

pugi::xml_attribute Document::word_attribute(pugi::xml_node element, std::string_view local) const {
  for (pugi::xml_attribute attr : element.attributes()) {
    const std::string_view name = attr.name();
    const std::size_t colon = name.find(':');
    // An attribute without a prefix is in no namespace, whatever the default.
    if (colon == std::string_view::npos || name.substr(colon + 1) != local) continue;
    const std::string_view prefix = name.substr(0, colon);
    // The nearest declaration of the prefix, on the element or above it.
    for (pugi::xml_node scope = element; scope; scope = scope.parent()) {
      bool declared = false;
      for (pugi::xml_attribute decl : scope.attributes()) {
        const std::string_view decl_name = decl.name();
        if (decl_name.size() == prefix.size() + 6 && decl_name.substr(0, 6) == "xmlns:" &&
            decl_name.substr(6) == prefix) {
          if (decl.value() == word_ns_) return attr;
          declared = true;
          break;
        }
      }
      if (declared) break;
    }
  }
  return {};
}

const char* Document::piece_of(pugi::xml_node child, bool& is_text) const {
  is_text = false;
  if (named(child, t_)) {
    is_text = true;
    return "";
  }
  if (named(child, tab_) || named(child, ptab_)) return "\t";
  if (named(child, br_)) {
    const std::string_view type = word_attribute(child, "type").value();
    return type.empty() || type == "textWrapping" ? "\n" : nullptr;
  }
  if (named(child, cr_)) return "\n";
  if (named(child, no_break_hyphen_)) return "-";
  return nullptr;
}

template <class F>
void Document::for_each_run(pugi::xml_node paragraph, F&& run) const {
  for (pugi::xml_node child = paragraph.first_child(); child; child = child.next_sibling()) {
    if (named(child, r_)) {
      run(child, paragraph);
    } else if (named(child, hyperlink_)) {
      for (pugi::xml_node inner = child.first_child(); inner; inner = inner.next_sibling()) {
        if (named(inner, r_)) run(inner, child);
      }
    }
  }
}

void Document::collect_run(pugi::xml_node run, pugi::xml_node container, std::vector<Atom>& atoms,
                           std::string& text) const {
  for (pugi::xml_node child = run.first_child(); child; child = child.next_sibling()) {
    bool is_text = false;
    const char* piece = piece_of(child, is_text);
    if (!piece) continue;
    const std::size_t start = text.size();
    if (is_text) {
      for (pugi::xml_node data = child.first_child(); data; data = data.next_sibling()) {
        const pugi::xml_node_type type = data.type();
        if (type == pugi::node_pcdata || type == pugi::node_cdata) text += data.value();
      }
    } else {
      text += piece;
    }
    Atom atom;
    atom.node = child;
    atom.container = container;
    atom.start = start;
    atom.end = text.size();
    atom.is_text = is_text;
    atoms.push_back(atom);
  }
}

void Document::collect_atoms(pugi::xml_node paragraph, std::vector<Atom>& atoms, std::string& text) const {
  for_each_run(paragraph,
               [&](pugi::xml_node run, pugi::xml_node container) { collect_run(run, container, atoms, text); });
}

std::string Document::paragraph_text(pugi::xml_node paragraph) const {
  std::vector<Atom> atoms;
  std::string text;
  collect_atoms(paragraph, atoms, text);
  return text;
}

void Document::read_atoms(pugi::xml_node paragraph, std::vector<Atom>& atoms, std::string& text) const {
  atoms.clear();
  text.clear();
  collect_atoms(paragraph, atoms, text);
}

void Document::rewrite_text(pugi::xml_node t, std::string_view text, bool preserve) {
  atoms_paragraph_ = pugi::xml_node();
  write_text_in_place(t, text);
  if (preserve && !t.attribute("xml:space")) t.append_attribute("xml:space") = "preserve";
}

void Document::insert_before(pugi::xml_node anchor, Written kind, std::string_view text, bool preserve) {
  atoms_paragraph_ = pugi::xml_node();
  pugi::xml_node parent = anchor.parent();
  switch (kind) {
    case Written::Tab:
      parent.insert_child_before(tab_.c_str(), anchor);
      return;
    case Written::Break:
      parent.insert_child_before(br_.c_str(), anchor);
      return;
    case Written::Text:
      break;
  }
  pugi::xml_node t = parent.insert_child_before(t_.c_str(), anchor);
  if (preserve) t.append_attribute("xml:space") = "preserve";
  t.append_child(pugi::node_pcdata).set_value(text.data(), text.size());
}

void Document::remove(pugi::xml_node element) {
  atoms_paragraph_ = pugi::xml_node();
  element.parent().remove_child(element);
}

bool Document::write_text_in_place(pugi::xml_node node, std::string_view text) {
  // A plain loop: find_first_of would call memchr once for every character.
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  if (plain && !text.empty()) {
    // The common case: the element stays, only its characters change.
    pugi::xml_node data = node.first_child();
    while (data && data.type() != pugi::node_pcdata) data = data.next_sibling();
    if (!data) data = node.append_child(pugi::node_pcdata);
    data.set_value(text.data(), text.size());
    for (pugi::xml_node other = node.first_child(); other;) {
      const pugi::xml_node next = other.next_sibling();
      if (other != data) node.remove_child(other);
      other = next;
    }
    if (begins_or_ends_with_space(text) && !node.attribute("xml:space")) {
      node.append_attribute("xml:space") = "preserve";
    }
    return true;
  }
  pugi::xml_node parent = node.parent();
  std::size_t stretch_start = 0;
  auto flush = [&](std::size_t end) {
    if (end > stretch_start) {
      const std::string_view stretch = text.substr(stretch_start, end - stretch_start);
      pugi::xml_node t = parent.insert_child_before(t_.c_str(), node);
      if (begins_or_ends_with_space(stretch)) t.append_attribute("xml:space") = "preserve";
      t.append_child(pugi::node_pcdata).set_value(stretch.data(), stretch.size());
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\t' && c != '\n' && c != '\r') continue;
    flush(i);
    parent.insert_child_before(c == '\t' ? tab_.c_str() : br_.c_str(), node);
    stretch_start = i + 1;
  }
  flush(text.size());
  parent.remove_child(node);
  return false;
}

Document::Replaced Document::replace_in_paragraph(pugi::xml_node paragraph, std::string_view search,
                                                  std::string_view replacement, std::string* new_text,
                                                  std::vector<std::size_t>* value_starts,
                                                  const BeforeChange& before_change) {
  // The atoms of the paragraph last replaced in are kept, updated to match
  // its runs after each change: a paragraph often has several entries
  // replaced in turn, and reading its runs again for each is the larger
  // part of the work.
  std::vector<Atom>& atoms = atoms_;
  std::string& text = atoms_text_;
  if (!atoms_paragraph_ || atoms_paragraph_ != paragraph) {
    atoms_paragraph_ = paragraph;
    atoms.clear();
    text.clear();
    collect_atoms(paragraph, atoms, text);
  }
  Replaced result;
  if (value_starts) value_starts->clear();
  auto finish = [&]() {
    if (new_text) *new_text = text;
    return result;
  };
  if (search.empty()) return finish();

  // Occurrences are found left to right, so the atom that holds a position
  // is found by moving forward through the atoms, never by searching again.
  std::size_t cursor = 0;
  auto atom_at = [&](std::size_t pos) {  // the first atom that ends after `pos`
    while (atoms[cursor].end <= pos) ++cursor;
    return cursor;
  };

  struct Occurrence {
    std::size_t start, end, first_atom, last_atom;
  };
  std::vector<Occurrence> found;
  for (std::size_t pos = text.find(search); pos != std::string::npos;) {
    const std::size_t end = pos + search.size();
    const std::size_t first = atom_at(pos);
    std::size_t last = first;
    bool one_container = true;
    // The first atom holds a character of the occurrence (atom_at passes
    // over atoms without characters), and so does the last; an atom between
    // them without characters (an empty text element, say of an empty
    // hyperlink) holds none, so where it stands does not matter.
    while (atoms[last].end < end) {
      ++last;
      if (atoms[last].end > atoms[last].start && atoms[last].container != atoms[first].container) {
        one_container = false;
      }
    }
    if (one_container && atoms[first].is_text) {
      found.push_back({pos, end, first, last});
      pos = text.find(search, end);
    } else {
      if (!one_container) ++result.across_links;
      pos = text.find(search, pos + 1);
    }
  }
  if (found.empty()) return finish();
  if (before_change) before_change(found.size());

  // New content of each touched atom, built in one pass over the atoms and
  // the occurrences: the atom's own text outside the occurrences, and the
  // replacement where an occurrence starts. An atom that an occurrence only
  // passes through, or ends in, loses the part the occurrence covers.
  std::vector<std::optional<std::string>> edited(atoms.size());
  std::size_t next = 0;  // the first occurrence not yet wholly handled
  for (std::size_t i = found.front().first_atom; i < atoms.size() && next < found.size(); ++i) {
    const Atom& atom = atoms[i];
    if (found[next].start >= atom.end) continue;  // before the next occurrence: untouched
    std::string updated;
    std::size_t pos = atom.start;  // first byte of the atom not yet copied or cut
    while (next < found.size() && found[next].first_atom <= i) {
      const Occurrence& o = found[next];
      if (o.start > pos) updated.append(text, pos, o.start - pos);
      if (o.first_atom == i) updated += replacement;
      if (o.last_atom > i) {  // goes on into the next atom
        pos = atom.end;
        break;
      }
      pos = o.end;
      ++next;
    }
    if (pos < atom.end) updated.append(text, pos, atom.end - pos);
    edited[i] = std::move(updated);
  }

  // The paragraph's text after the change: each occurrence replaced by the
  // value as it reads back (a carriage return reads as a line feed).
  {
    std::string read_back(replacement);
    std::replace(read_back.begin(), read_back.end(), '\r', '\n');
    std::string updated;
    updated.reserve(text.size() + found.size() * read_back.size());
    std::size_t from = 0;
    for (const auto& occurrence : found) {
      updated.append(text, from, occurrence.start - from);
      if (value_starts) value_starts->push_back(updated.size());
      updated += read_back;
      from = occurrence.end;
    }
    updated.append(text, from, std::string::npos);
    text = std::move(updated);
  }

  // The runs are changed, and the kept atoms follow: an atom whose element
  // is removed goes, one whose element keeps its place takes its new length.
  // Where text is written as several elements (tabs and breaks in a value),
  // the atoms are read again at the next replacement.
  bool atoms_hold = true;
  std::size_t kept = 0;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    Atom atom = atoms[i];
    std::size_t length = atom.end - atom.start;
    if (edited[i]) {
      length = edited[i]->size();
      if (atom.is_text) {
        if (!write_text_in_place(atom.node, *edited[i]) && length > 0) atoms_hold = false;
      } else if (length == 0) {
        atom.node.parent().remove_child(atom.node);
      }
      if (length == 0) continue;  // its element is gone
    }
    atom.start = offset;
    atom.end = offset + length;
    offset = atom.end;
    atoms[kept++] = atom;
  }
  atoms.resize(kept);
  if (!atoms_hold) atoms_paragraph_ = pugi::xml_node();
  result.replaced = static_cast<int>(found.size());
  return finish();
}

namespace {

// What one node, without what it holds, adds to the floor of the estimate
// (MemoryEstimate's node floors). An element is written with a start and an
// end tag when `with_content`, else as one empty-element tag.
std::uint64_t node_floor(pugi::xml_node node, bool with_content) {
  using E = MemoryEstimate;
  switch (node.type()) {
    case pugi::node_element: {
      const std::string_view name = node.name();
      const std::size_t colon = name.rfind(':');
      const bool paragraph = name.substr(colon == std::string_view::npos ? 0 : colon + 1) == "p";
      std::uint64_t cost = E::element_floor(name.size(), paragraph, with_content);
      for (pugi::xml_attribute attr : node.attributes()) {
        cost += E::attribute_floor(std::strlen(attr.name()), std::strlen(attr.value()));
      }
      return cost;
    }
    case pugi::node_pcdata:
    case pugi::node_cdata:
      return E::character_data_floor(std::strlen(node.value()));
    case pugi::node_comment:
      return E::comment_floor(std::strlen(node.value()));
    case pugi::node_pi:
    case pugi::node_declaration:
    case pugi::node_doctype:
      return E::other_node_floor();
    case pugi::node_null:
    case pugi::node_document:
      break;
  }
  return 0;
}

std::uint64_t node_floor(pugi::xml_node node) { return node_floor(node, static_cast<bool>(node.first_child())); }

// node_floor summed over `root` and everything in it, walked without
// recursion: elements may be nested a million deep.
std::uint64_t subtree_floor(pugi::xml_node root) {
  std::uint64_t total = node_floor(root);
  pugi::xml_node node = root.first_child();
  while (node) {
    total += node_floor(node);
    if (const pugi::xml_node child = node.first_child()) {
      node = child;
      continue;
    }
    while (node != root && !node.next_sibling()) node = node.parent();
    if (node == root) break;
    node = node.next_sibling();
  }
  return total;
}

}  // namespace

std::uint64_t Document::kept_markup_floor(const std::vector<pugi::xml_node>& paragraphs,
                                          const std::vector<std::string>& texts,
                                          const std::vector<bool>& changing) const {
  std::uint64_t total = subtree_floor(doc_);
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    if (!changing[i]) {
      // Each character is a text byte (three or more) or an element of its
      // own (far more), so this never takes out more than its piece counts.
      total -= MemoryEstimate::kTextFloorPerByte * texts[i].size();
      continue;
    }
    // Of the runs of a paragraph that may change, only what is no piece of
    // text and no character data counts.
    for_each_run(paragraphs[i], [&](pugi::xml_node run, pugi::xml_node) {
      std::uint64_t kept = 0;
      bool any = false;
      for (pugi::xml_node child = run.first_child(); child; child = child.next_sibling()) {
        const pugi::xml_node_type type = child.type();
        bool is_text = false;
        if (type == pugi::node_pcdata || type == pugi::node_cdata || piece_of(child, is_text)) continue;
        kept += subtree_floor(child);
        any = true;
      }
      // Once its pieces are gone, a run with nothing else is one empty tag.
      total = total - subtree_floor(run) + node_floor(run, any) + kept;
    });
  }
  return total;
}

std::uint64_t Document::pieces_floor(pugi::xml_node paragraph) const {
  std::uint64_t total = 0;
  for_each_run(paragraph, [&](pugi::xml_node run, pugi::xml_node) {
    bool after_text = false;  // the child before was a text node
    for (pugi::xml_node child = run.first_child(); child; child = child.next_sibling()) {
      const pugi::xml_node_type type = child.type();
      bool is_text = false;
      // A text node right after another (where a piece between them was
      // taken out) is one text node to the reader; it counts once.
      if (type == pugi::node_pcdata) {
        if (!after_text) total += node_floor(child);
        after_text = true;
        continue;
      }
      after_text = false;
      if (type == pugi::node_cdata) {
        total += node_floor(child);
      } else if (piece_of(child, is_text)) {
        total += subtree_floor(child);
      }
    }
  });
  return total;
}

std::string Document::serialize() const {
  StringWriter writer;
  writer.out.reserve(source_size_ + source_size_ / 8 + 4096);
  doc_.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
  return std::move(writer.out);
}

}  // namespace quernly::docx
