#include "utils/docx/document.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "utils/docx/package.h"
#include "utils/text_utils.h"

namespace quernly::docx {

namespace {

constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata |
                                 pugi::parse_comments | pugi::parse_pi;

constexpr std::string_view kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kWordNamespaceStrict = "http://purl.oclc.org/ooxml/wordprocessingml/main";

bool named(const pugi::xml_node& node, const std::string& name) {
  return node.type() == pugi::node_element && name == node.name();
}

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

bool begins_or_ends_with_space(std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = 0;
  if (is_unicode_space(next_code_point(text, pos))) return true;
  char32_t last = 0;
  for (pos = 0; pos < text.size();) last = next_code_point(text, pos);
  return is_unicode_space(last);
}

}  // namespace


Document::Document(std::string xml) : buffer_(std::move(xml)), source_size_(buffer_.size()) {
  const auto result = doc_.load_buffer_inplace(buffer_.data(), buffer_.size(), kParseFlags);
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
  type_ = prefix + "type";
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

void Document::collect_run(pugi::xml_node run, pugi::xml_node container, std::vector<Atom>& atoms,
                           std::string& text) const {
  for (auto child : run.children()) {
    if (child.type() != pugi::node_element) continue;
    const char* piece = nullptr;
    bool is_text = false;
    const std::size_t start = text.size();
    if (named(child, t_)) {
      for (auto data : child.children()) {
        if (data.type() == pugi::node_pcdata || data.type() == pugi::node_cdata) text += data.value();
      }
      is_text = true;
    } else if (named(child, tab_) || named(child, ptab_)) {
      piece = "\t";
    } else if (named(child, br_)) {
      const std::string_view type = child.attribute(type_.c_str()).value();
      if (type.empty() || type == "textWrapping") piece = "\n";
    } else if (named(child, cr_)) {
      piece = "\n";
    } else if (named(child, no_break_hyphen_)) {
      piece = "-";
    }
    if (!is_text && !piece) continue;
    if (piece) text += piece;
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
  for (auto child : paragraph.children()) {
    if (named(child, r_)) {
      collect_run(child, paragraph, atoms, text);
    } else if (named(child, hyperlink_)) {
      for (auto run : child.children()) {
        if (named(run, r_)) collect_run(run, child, atoms, text);
      }
    }
  }
}

std::string Document::paragraph_text(pugi::xml_node paragraph) const {
  std::vector<Atom> atoms;
  std::string text;
  collect_atoms(paragraph, atoms, text);
  return text;
}

void Document::write_text_in_place(pugi::xml_node node, std::string_view text) {
  const bool plain = text.find_first_of("\t\n\r") == std::string_view::npos;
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
    return;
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
}

int Document::replace_in_paragraph(pugi::xml_node paragraph, std::string_view search, std::string_view replacement,
                                   std::string* new_text) {
  std::vector<Atom>& atoms = atoms_;
  atoms.clear();
  std::string text;
  collect_atoms(paragraph, atoms, text);
  auto finish = [&](int replaced) {
    if (new_text) *new_text = std::move(text);
    return replaced;
  };
  if (search.empty()) return finish(0);

  // The atom holding byte `pos` of the text.
  auto atom_at = [&](std::size_t pos) {
    auto it = std::upper_bound(atoms.begin(), atoms.end(), pos,
                               [](std::size_t p, const Atom& a) { return p < a.end; });
    return static_cast<std::size_t>(it - atoms.begin());
  };

  struct Occurrence {
    std::size_t start, end, first_atom, last_atom;
  };
  std::vector<Occurrence> found;
  for (std::size_t pos = text.find(search); pos != std::string::npos;) {
    const std::size_t end = pos + search.size();
    const std::size_t first = atom_at(pos);
    const std::size_t last = atom_at(end - 1);
    bool one_container = true;
    for (std::size_t i = first + 1; i <= last; ++i) {
      if (atoms[i].container != atoms[first].container) one_container = false;
    }
    if (one_container && atoms[first].is_text) {
      found.push_back({pos, end, first, last});
      pos = text.find(search, end);
    } else {
      pos = text.find(search, pos + 1);
    }
  }
  if (found.empty()) return finish(0);

  // New content of each touched atom; edits run right to left so that the
  // offsets of earlier occurrences stay valid.
  std::vector<std::optional<std::string>> edited(atoms.size());
  auto current = [&](std::size_t i) -> std::string {
    if (edited[i]) return *edited[i];
    return text.substr(atoms[i].start, atoms[i].end - atoms[i].start);
  };
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    const Atom& head = atoms[it->first_atom];
    std::string head_text = current(it->first_atom);
    std::string updated = head_text.substr(0, it->start - head.start);
    updated += replacement;
    if (it->last_atom == it->first_atom) {
      updated += head_text.substr(it->end - head.start);
    } else {
      for (std::size_t i = it->first_atom + 1; i < it->last_atom; ++i) edited[i] = std::string();
      const Atom& tail = atoms[it->last_atom];
      edited[it->last_atom] = current(it->last_atom).substr(it->end - tail.start);
    }
    edited[it->first_atom] = std::move(updated);
  }

  // The paragraph's text after the change: each occurrence replaced by the
  // value as it reads back (a carriage return reads as a line feed).
  if (new_text) {
    std::string read_back(replacement);
    std::replace(read_back.begin(), read_back.end(), '\r', '\n');
    std::string updated;
    updated.reserve(text.size() + found.size() * read_back.size());
    std::size_t from = 0;
    for (const auto& occurrence : found) {
      updated.append(text, from, occurrence.start - from);
      updated += read_back;
      from = occurrence.end;
    }
    updated.append(text, from, std::string::npos);
    text = std::move(updated);
  }

  for (std::size_t i = 0; i < atoms.size(); ++i) {
    if (!edited[i]) continue;
    if (atoms[i].is_text) {
      write_text_in_place(atoms[i].node, *edited[i]);
    } else if (edited[i]->empty()) {
      atoms[i].node.parent().remove_child(atoms[i].node);
    }
  }
  return finish(static_cast<int>(found.size()));
}

std::string Document::serialize() const {
  StringWriter writer;
  writer.out.reserve(source_size_ + source_size_ / 8 + 4096);
  doc_.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
  return std::move(writer.out);
}

}  // namespace quernly::docx
