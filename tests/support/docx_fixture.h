#pragma once
// Builds small .docx packages from XML strings, so that every fixture shows
// the XML that matters. Also reads packages back for checks.

#include <string>
#include <string_view>
#include <vector>

namespace quernly::fixture {

inline constexpr std::string_view kMainContentType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
inline constexpr std::string_view kTemplateContentType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml";

struct Part {
  std::string name;
  std::string data;
  bool stored = false;  // written without compression
};

// A complete word/document.xml around `body` (the children of w:body).
std::string document_xml(std::string_view body);

// `xml`, written as UTF-8 text, stored in another encoding for templates
// whose main part is not UTF-8: the declaration's encoding becomes `label`
// (left out when `label` is empty), the text is converted to `encoding` (a
// name iconv knows, such as "UTF-16LE", "ISO-8859-1" or "GBK") and `bom` is
// put in front. Throws when the text cannot be converted.
std::string encode_part(std::string xml, std::string_view label, const std::string& encoding,
                        std::string_view bom = {});

// A paragraph of the given runs, a run with optional properties, a table.
std::string p(std::string_view runs, std::string_view ppr = {});
std::string r(std::string_view text, std::string_view rpr = {});
std::string tbl(const std::vector<std::vector<std::string>>& rows);  // cell XML = tc content
// The tags of a hyperlink to an external target, and such a link around `runs`.
inline const std::string kLinkOpen = "<w:hyperlink r:id=\"rId9\">";
inline const std::string kLinkClose = "</w:hyperlink>";
inline std::string link(std::string_view runs) { return kLinkOpen + std::string(runs) + kLinkClose; }

// Bodies of about `bytes` bytes in the shapes other programs write, for
// templates of a realistic size. Word-like: paragraphs with revision ids and
// paragraph properties, of 3 to 12 short runs with full character formatting
// ({甲方} in every 40th paragraph, or every `marker_every`th). Per
// character: paragraphs of 60 characters, each in a run of its own with
// `rpr` as its properties, as converters from other formats write ({甲方} in
// every 20th paragraph or every `marker_every`th, split the same way).
std::string word_like_body(std::size_t bytes, int marker_every = 40);
std::string per_char_body(std::size_t bytes, std::string_view rpr = {}, int marker_every = 20);

// The parts of a minimal package whose main part is word/document.xml.
std::vector<Part> package_parts(std::string document, std::string_view main_content_type = kMainContentType);

// Only the three parts a package cannot do without, in the order many
// generators write them: [Content_Types].xml, _rels/.rels, word/document.xml.
std::vector<Part> minimal_parts(std::string document);

// `parts` with the main part (word/document.xml) moved to `position`
// (clamped to the end).
std::vector<Part> with_main_part_at(std::vector<Part> parts, std::size_t position);

// Writes the parts as a zip package at `path`.
void write_package(const std::string& path, const std::vector<Part>& parts);

// Writes the parts as a zip package byte by byte, without libzip, so that it
// can hold what libzip never writes: two entries of one name, or a part whose
// bytes no longer match its checksum. Parts are stored or deflated as
// `stored` says. When `damaged` names a part, that part is damaged as `how`
// says.
enum class Damage {
  Content,               // one byte in the middle of its content changed after its checksum was taken
  Compressed,            // bytes in the middle of its deflated data changed
  DeclaredShorter,       // its declared (uncompressed) size one byte short of its content
  DeclaredLonger,        // its declared size one byte more than its content
  Checksum,              // its declared checksum changed, its data as intact
  ReachesDirectory,      // its declared compressed size reaches over the entries after it, up to the directory
  ReachesIntoDirectory,  // its declared compressed size reaches one byte into the central directory
  HeaderInsidePrevious,  // the central directory places its local header in the middle of the data before it
};
void write_raw_package(const std::string& path, const std::vector<Part>& parts, std::string_view damaged = {},
                       Damage how = Damage::Content);

// Writes the parts as write_raw_package does, and lists the entry of the part
// `shared` `count` more times in the central directory, under the names
// copy/1.bin, copy/2.bin, ...: entries that all point at the same data.
void write_package_with_aliases(const std::string& path, const std::vector<Part>& parts, std::string_view shared,
                                std::size_t count);

// Writes a minimal package (as minimal_parts) whose body holds `count` copies
// of `body_piece`. The main part is deflated as it is generated, so a small
// package that inflates into a huge main part needs no huge buffer.
void write_repeating_package(const std::string& path, std::string_view body_piece, std::size_t count);

// Writes a minimal package with the given body.
void write_docx(const std::string& path, std::string_view body);

struct Entry {
  std::string name;
  std::string raw;   // compressed bytes as stored
  std::string data;  // uncompressed content
  int method = 0;
  unsigned crc = 0;
};

// Every entry of the package at `path`, in archive order.
std::vector<Entry> read_package(const std::string& path);

// The uncompressed content of one entry; empty when absent.
std::string read_entry(const std::string& path, const std::string& name);

// A fresh empty folder under the system's temporary folder.
std::string make_temp_dir();

}  // namespace quernly::fixture
