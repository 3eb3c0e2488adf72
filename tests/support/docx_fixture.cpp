/*
 * Builds word-processing packages for tests, sound ones and ones with a chosen damage, and reads
 * packages back entry by entry. Body XML, put together with p, r and tbl or generated in bulk, is
 * wrapped by document_xml and becomes one of the parts from package_parts. write_package hands the
 * parts to libzip, whereas the raw writers turn them into RawEntry values and lay out the archive
 * byte by byte, so that sizes, checksums and offsets can disagree with the content. Texts go into
 * the XML as given, without escaping. Failures are thrown as std::runtime_error.
 */
#include "docx_fixture.h"

#include <iconv.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace quernly::fixture {

// `body` must be well-formed block XML. The section properties follow it because the format wants
// them as the last child of w:body.
std::string document_xml(std::string_view body) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
      "<w:body>";
  out += body;
  out +=
      "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
      "<w:pgMar w:top=\"1440\" w:right=\"1800\" w:bottom=\"1440\" w:left=\"1800\" w:header=\"851\" "
      "w:footer=\"992\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>";
  return out;
}

// `label` is the encoding the declaration names and `encoding` the one the bytes are really
// converted to, so the two can be made to differ. `xml` must be UTF-8 and declare an encoding;
// `bom` is put in front byte for byte.
std::string encode_part(std::string xml, std::string_view label, const std::string& encoding, std::string_view bom) {
  const std::string key = "encoding=\"";
  const auto at = xml.find(key);
  // A match after the first "?>" lies in the document's content, not in its declaration, and
  // counts as missing.
  if (at == std::string::npos || at > xml.find("?>")) throw std::runtime_error("no encoding in the declaration");
  const auto end = xml.find('"', at + key.size());
  if (label.empty()) {
    const auto from = at > 0 && xml[at - 1] == ' ' ? at - 1 : at;  // with the space before it
    // The erased stretch includes the closing quote: `version="1.0" encoding="UTF-8"
    // standalone="yes"` becomes `version="1.0" standalone="yes"`.
    xml.erase(from, end + 1 - from);
  } else {
    // Only the value between the quotes is replaced; for UTF-8 that is 5 characters, starting 10
    // after `at`.
    xml.replace(at + key.size(), end - at - key.size(), label);
  }
  iconv_t cd = iconv_open(encoding.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv cannot convert to " + encoding);
  std::string out(bom);
  char* in = xml.data();
  std::size_t in_left = xml.size();
  char buffer[4096];
  while (in_left > 0) {
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    // iconv moves `in` and `in_left` past what it has converted, so the next round goes on from
    // there.
    const std::size_t n = iconv(cd, &in, &in_left, &to, &to_left);
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    // E2BIG only says that the buffer is full; its content has been appended above and the loop
    // continues. Other errors mean text that the target encoding cannot take.
    if (n == static_cast<std::size_t>(-1) && errno != E2BIG) {
      iconv_close(cd);
      throw std::runtime_error("text not representable in " + encoding);
    }
  }
  iconv_close(cd);
  return out;
}

// Paragraph properties have to come before the runs; without any, the element is left out
// altogether.
std::string p(std::string_view runs, std::string_view ppr) {
  std::string out = "<w:p>";
  if (!ppr.empty()) {
    out += "<w:pPr>";
    out += ppr;
    out += "</w:pPr>";
  }
  out += runs;
  out += "</w:p>";
  return out;
}

std::string r(std::string_view text, std::string_view rpr) {
  std::string out = "<w:r>";
  if (!rpr.empty()) {
    out += "<w:rPr>";
    out += rpr;
    out += "</w:rPr>";
  }
  // Without xml:space="preserve", a reader may drop spaces at the start and end of the text.
  out += "<w:t xml:space=\"preserve\">";
  out += text;
  out += "</w:t></w:r>";
  return out;
}

// Each string in `rows` is the whole inside of a w:tc: optional cell properties with a w:gridSpan,
// then at least one paragraph, as the format requires.
std::string tbl(const std::vector<std::vector<std::string>>& rows) {
  // The grid has as many columns as the widest row spans.
  std::size_t columns = 0;
  for (const auto& row : rows) {
    std::size_t width = 0;
    for (const auto& cell : row) {
      const auto span = cell.find("<w:gridSpan w:val=\"");
      // 19 is the length of the searched text, so stoul starts at the number and stops at the
      // closing quote. A row of one cell spanning 2 and one plain cell has width 3; next to a row
      // of two plain cells the grid gets 3 columns.
      width += span == std::string::npos ? 1 : std::stoul(cell.substr(span + 19));
    }
    columns = std::max(columns, width);
  }
  std::string out =
      "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"5000\" w:type=\"pct\"/></w:tblPr>"
      "<w:tblGrid>";
  for (std::size_t i = 0; i < columns; ++i) out += "<w:gridCol w:w=\"2000\"/>";
  out += "</w:tblGrid>";
  for (const auto& row : rows) {
    out += "<w:tr>";
    for (const auto& cell : row) {
      out += "<w:tc>";
      out += cell;
      out += "</w:tc>";
    }
    out += "</w:tr>";
  }
  out += "</w:tbl>";
  return out;
}

namespace {

// Each word is two characters of 3 bytes in UTF-8, 6 bytes in all. The generators pick with `%
// 16`, so the list must keep 16 entries, and per_char_body relies on the byte lengths.
constexpr const char* kWords[] = {"甲方", "乙方", "合同", "货物", "数量", "单价", "交付", "验收",
                                  "付款", "违约", "责任", "争议", "解决", "协商", "双方", "签字"};

// A linear congruential generator with a fixed seed: each generator call starts a new one, so the
// same arguments give the same body on every run. Unsigned overflow wraps by definition.
struct Random {
  unsigned seed = 12345;
  unsigned next() { return seed = seed * 1103515245u + 12345u; }
  // Gives 8 hexadecimal digits, the first two 0, from the low 24 bits: 0x1a2b3c becomes
  // "001A2B3C".
  std::string rsid() {
    char buf[16];
    std::snprintf(buf, sizeof buf, "00%06X", next() & 0xffffff);
    return buf;
  }
};

}  // namespace

// Produces paragraphs with several formatted runs each until the body has at least `bytes` bytes;
// it stops only at a paragraph's end, so it may run over. `marker_every` must not be 0, as it is a
// divisor.
std::string word_like_body(std::size_t bytes, int marker_every) {
  Random rnd;
  std::string body;
  body.reserve(bytes + 4096);
  for (int i = 0; body.size() < bytes; ++i) {
    body += "<w:p w:rsidR=\"" + rnd.rsid() + "\" w:rsidRDefault=\"" + rnd.rsid() + "\" w:rsidP=\"" + rnd.rsid() +
            "\"><w:pPr><w:spacing w:line=\"360\" w:lineRule=\"auto\"/><w:ind w:firstLineChars=\"200\" "
            "w:firstLine=\"480\"/><w:rPr><w:rFonts w:ascii=\"宋体\" w:hAnsi=\"宋体\"/><w:sz w:val=\"24\"/>"
            "</w:rPr></w:pPr>";
    // Gives 3 to 12 runs; each run below then holds 1 to 4 words, 6 to 24 bytes of text.
    const int runs = 3 + static_cast<int>(rnd.next() % 10);
    for (int r = 0; r < runs; ++r) {
      std::string text;
      for (int w = 0, n = 1 + static_cast<int>(rnd.next() % 4); w < n; ++w) text += kWords[rnd.next() % 16];
      // The marker stands whole within one run, at the end of the first run of paragraphs 0,
      // `marker_every`, twice that and so on.
      if (i % marker_every == 0 && r == 0) text += "{甲方}";
      body += "<w:r w:rsidRPr=\"" + rnd.rsid() +
              "\"><w:rPr><w:rFonts w:ascii=\"宋体\" w:eastAsia=\"宋体\" w:hAnsi=\"宋体\" w:hint=\"eastAsia\"/>"
              "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/><w:lang w:eastAsia=\"zh-CN\"/></w:rPr><w:t>" +
              text + "</w:t></w:r>";
    }
    body += "</w:p>";
  }
  return body;
}

// Puts each character into a run of its own, so that a marker is split over 4 runs: the two braces
// and the two characters between them. `rpr` is repeated in each run. The size limit and
// `marker_every` work as in word_like_body.
std::string per_char_body(std::size_t bytes, std::string_view rpr, int marker_every) {
  Random rnd;
  std::string open = "<w:r>";
  if (!rpr.empty()) open += "<w:rPr>" + std::string(rpr) + "</w:rPr>";
  open += "<w:t>";
  const std::string close = "</w:t></w:r>";
  std::string body;
  body.reserve(bytes + 4096);
  for (int i = 0; body.size() < bytes; ++i) {
    body += "<w:p>";
    std::string chars;
    while (chars.size() < 60 * 3) chars += kWords[rnd.next() % 16];
    // Words of 6 bytes fill exactly 180 bytes, or 60 characters. Position 30 lies after the fifth
    // word, so the 8 bytes of the marker are inserted without splitting a character, giving 188
    // bytes in 64 runs.
    if (i % marker_every == 0) chars.replace(30, 0, "{甲方}");
    for (std::size_t at = 0; at < chars.size();) {
      // The first byte decides the length: below 0x80 it is ASCII, otherwise 3 bytes are taken.
      // That holds for the words and the marker used here; characters of 2 or 4 bytes would be cut
      // apart.
      const std::size_t n = static_cast<unsigned char>(chars[at]) < 0x80 ? 1 : 3;
      body += open;
      body.append(chars, at, n);
      body += close;
      at += n;
    }
    body += "</w:p>";
  }
  return body;
}

// Returns the parts in the order they will stand in the archive. `main_content_type` is what the
// package declares for word/document.xml, whatever `document` contains.
std::vector<Part> package_parts(std::string document, std::string_view main_content_type) {
  std::vector<Part> parts;
  std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Default Extension=\"png\" ContentType=\"image/png\"/>"
      "<Override PartName=\"/word/document.xml\" ContentType=\"";
  types += main_content_type;
  types +=
      "\"/>"
      "<Override PartName=\"/word/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
      "</Types>";
  parts.push_back({"[Content_Types].xml", types});
  // A reader finds the main part through this relationship, so its target must agree with the name
  // of the document part below.
  parts.push_back({"_rels/.rels",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"rId1\" "
                   "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                   "Target=\"word/document.xml\"/></Relationships>"});
  parts.push_back({"word/document.xml", std::move(document)});
  // rId9 is there for bodies with a hyperlink, which can refer to it by r:id; it is declared
  // whether or not the body uses it.
  parts.push_back({"word/_rels/document.xml.rels",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"rId1\" "
                   "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
                   "Target=\"styles.xml\"/>"
                   "<Relationship Id=\"rId9\" "
                   "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
                   "Target=\"https://example.com/\" TargetMode=\"External\"/>"
                   "</Relationships>"});
  // The style id TableGrid is the one that tbl names in its table properties.
  parts.push_back({"word/styles.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                   "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                   "<w:docDefaults><w:rPrDefault><w:rPr>"
                   "<w:rFonts w:ascii=\"Times New Roman\" w:eastAsia=\"SimSun\" w:hAnsi=\"Times New Roman\"/>"
                   "<w:sz w:val=\"24\"/><w:lang w:eastAsia=\"zh-CN\"/></w:rPr></w:rPrDefault></w:docDefaults>"
                   "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
                   "</w:style>"
                   "<w:style w:type=\"table\" w:styleId=\"TableGrid\"><w:name w:val=\"Table Grid\"/><w:tblPr>"
                   "<w:tblBorders><w:top w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
                   "<w:left w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
                   "<w:bottom w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
                   "<w:right w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
                   "<w:insideH w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
                   "<w:insideV w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
                   "</w:tblBorders></w:tblPr></w:style>"
                   "</w:styles>"});
  return parts;
}

void write_package(const std::string& path, const std::vector<Part>& parts) {
  int err = 0;
  // ZIP_TRUNCATE drops the content of an archive already at `path`.
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("cannot create " + path);
  for (const auto& part : parts) {
    // The last argument, 0, leaves the buffer with the caller: libzip reads it as late as
    // zip_close, so `parts` must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(za, part.data.data(), part.data.size(), 0);
    // With ZIP_FL_OVERWRITE a later part of the same name replaces the earlier one, so this
    // function writes no duplicate names; write_raw_package keeps both.
    const zip_int64_t idx = zip_file_add(za, part.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
      // libzip takes over the source only when adding succeeds, so after a failure it is freed
      // here.
      zip_source_free(src);
      zip_discard(za);
      throw std::runtime_error("cannot add " + part.name);
    }
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), part.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  // The archive is written only now. When that fails, `za` is still open: its message is copied
  // first, then zip_discard frees it.
  if (zip_close(za) != 0) {
    const std::string msg = zip_strerror(za);
    zip_discard(za);
    throw std::runtime_error("cannot write " + path + ": " + msg);
  }
}

// Leaves what leads to the main part and the main part itself, in their former order; the styles
// and the document's own relationships go.
std::vector<Part> minimal_parts(std::string document) {
  auto parts = package_parts(std::move(document));
  std::erase_if(parts, [](const Part& part) {
    return part.name != "[Content_Types].xml" && part.name != "_rels/.rels" && part.name != "word/document.xml";
  });
  return parts;
}

// `position` counts among the other parts, since the main part is taken out first. With 5 parts, 0
// puts it first, and 4 or more puts it last.
std::vector<Part> with_main_part_at(std::vector<Part> parts, std::size_t position) {
  const auto main =
      std::find_if(parts.begin(), parts.end(), [](const Part& part) { return part.name == "word/document.xml"; });
  if (main == parts.end()) throw std::runtime_error("no main part");
  Part moved = std::move(*main);
  parts.erase(main);
  parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(std::min(position, parts.size())), std::move(moved));
  return parts;
}

namespace {

// Zip numbers are stored low byte first: 0x0800 is written as 00 08. Higher bits are cut off.
void put16(std::string& out, unsigned v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

// The low half goes first, so 0x04034b50 becomes the bytes 50 4b 03 04, which begin with "PK".
void put32(std::string& out, unsigned long v) {
  put16(out, static_cast<unsigned>(v & 0xffff));
  put16(out, static_cast<unsigned>((v >> 16) & 0xffff));
}

// How far an entry's declared compressed size reaches.
enum class Reach { Own, Directory, IntoDirectory };

// One entry as it is written: compressed content, checksum and sizes.
struct RawEntry {
  // raw_entry fills the first five fields by position, so their order must not change.
  std::string name;
  std::string bytes;  // as stored in the archive
  unsigned long crc = 0;
  unsigned long size = 0;  // uncompressed
  // The zip method number: 0 for stored, 8 for deflate.
  unsigned method = 0;
  Reach reach = Reach::Own;
  bool header_inside_previous = false;  // see Damage::HeaderInsidePrevious
};

// Deflates the concatenation of `pieces` (each repeated as often as its count
// says) without building it whole; also takes its checksum and size.
RawEntry deflate_pieces(std::string name, const std::vector<std::pair<std::string_view, std::size_t>>& pieces) {
  RawEntry entry;
  entry.name = std::move(name);
  entry.method = 8;
  z_stream zs{};
  // The negative window size gives a bare deflate stream without zlib header and trailer, the form
  // that zip entries hold.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  char buffer[1 << 16];
  // Runs deflate until the input is used up and the buffer is left partly empty; a full buffer may
  // mean that more output is waiting.
  auto feed = [&](std::string_view data, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buffer);
      zs.avail_out = sizeof buffer;
      if (deflate(&zs, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
      entry.bytes.append(buffer, sizeof buffer - zs.avail_out);
    } while (zs.avail_out == 0 || zs.avail_in > 0);
  };
  for (const auto& [piece, count] : pieces) {
    // Repeats are fed in blocks of about 1 MiB.
    std::string block;
    // Takes as many whole copies as fit into 1 MiB, but at least one; the inner max avoids
    // dividing by 0 for an empty piece. A piece of 100 bytes gives 10485 copies per block, so a
    // count of 25000 is fed as 10485, 10485 and 4030.
    const std::size_t per_block =
        std::max<std::size_t>(1, (std::size_t(1) << 20) / std::max<std::size_t>(1, piece.size()));
    for (std::size_t i = 0; i < std::min(count, per_block); ++i) block += piece;
    for (std::size_t done = 0; done < count;) {
      const std::size_t n = std::min(per_block, count - done);
      // The last round may need fewer copies, so it takes just the front of the same block.
      const std::string_view data(block.data(), n * piece.size());
      // The checksum runs on over all pieces and blocks, so it equals that of the whole content.
      entry.crc = crc32(entry.crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
      entry.size += data.size();
      feed(data, Z_NO_FLUSH);
      done += n;
    }
  }
  // Z_FINISH writes the final block; it comes once, after all pieces, because nothing can be added
  // to the stream after it.
  feed({}, Z_FINISH);
  deflateEnd(&zs);
  return entry;
}

// Makes the entry for one part. Damage to the content, the compressed bytes, the size or the
// checksum is done here; damage to the layout is only marked, since write_raw_entries alone knows
// the offsets.
RawEntry raw_entry(const Part& part, bool damaged, Damage how = Damage::Content) {
  if (damaged && (how == Damage::ReachesDirectory || how == Damage::ReachesIntoDirectory)) {
    RawEntry entry = raw_entry(part, false);
    entry.reach = how == Damage::ReachesDirectory ? Reach::Directory : Reach::IntoDirectory;
    return entry;
  }
  if (damaged && how == Damage::HeaderInsidePrevious) {
    RawEntry entry = raw_entry(part, false);
    entry.header_inside_previous = true;
    return entry;
  }
  if (!part.stored && !damaged) return deflate_pieces(part.name, {{part.data, 1}});
  // In these cases the content is compressed whole, and then the stored bytes or one declared
  // value is changed.
  if (damaged && how != Damage::Content) {
    RawEntry entry = part.stored ? RawEntry{part.name, part.data, 0, part.data.size(), 0}
                                 : deflate_pieces(part.name, {{part.data, 1}});
    entry.crc = crc32(0, reinterpret_cast<const Bytef*>(part.data.data()), static_cast<uInt>(part.data.size()));
    entry.size = part.data.size();
    if (how == Damage::Compressed) {
      // Inverts up to 8 stored bytes from the middle on: of 100 bytes those at 50 to 57, of 5
      // bytes those at 2 to 4.
      for (std::size_t i = entry.bytes.size() / 2; i < entry.bytes.size() / 2 + 8 && i < entry.bytes.size(); ++i) {
        entry.bytes[i] = static_cast<char>(~entry.bytes[i]);
      }
    }
    if (how == Damage::DeclaredShorter) --entry.size;
    if (how == Damage::DeclaredLonger) ++entry.size;
    if (how == Damage::Checksum) entry.crc ^= 1;
    return entry;
  }
  std::string content = part.data;
  // Flips one bit before compression, so the entry still unpacks to the declared length but no
  // longer matches its checksum. Empty content stays as it is. Undamaged stored parts pass through
  // here unchanged.
  if (damaged && !content.empty()) content[content.size() / 2] ^= 0x01;
  RawEntry entry =
      part.stored ? RawEntry{part.name, content, 0, part.data.size(), 0} : deflate_pieces(part.name, {{content, 1}});
  // The checksum is that of the content before the damage.
  entry.crc = crc32(0, reinterpret_cast<const Bytef*>(part.data.data()), static_cast<uInt>(part.data.size()));
  entry.size = part.data.size();
  return entry;
}

// Writes the entries as a zip archive. An entry with `reach` declares a
// compressed size that runs past its own data: up to the central directory
// (over the entries after it), or one byte into the directory. Each alias
// is one more central directory record, under its own name, for the entry
// at that index: the same local header, sizes and checksum. An entry marked
// header_inside_previous has its central directory record point into the
// middle of the data of the entry before it.
void write_raw_entries(const std::string& path, const std::vector<RawEntry>& entries,
                       const std::vector<std::pair<std::string, std::size_t>>& aliases = {}) {
  // Where each entry's local header and data stand.
  std::vector<unsigned long> offsets;
  unsigned long directory_offset = 0;
  // The offsets are worked out before anything is written, because a declared size may depend on
  // where the directory starts. 30 is the fixed length of a local header: after a first entry with
  // a name of 11 bytes and 100 bytes of data, the next starts at 141.
  for (const auto& entry : entries) {
    offsets.push_back(directory_offset);
    directory_offset += 30 + entry.name.size() + entry.bytes.size();
  }
  auto declared_size = [&](std::size_t i) -> unsigned long {
    const auto& entry = entries[i];
    const unsigned long data = offsets[i] + 30 + entry.name.size();
    switch (entry.reach) {
      case Reach::Directory:
        // Two entries with names of 1 byte and data of 100 and 50 bytes put the directory at 212.
        // The first one's data starts at 31, so it declares 181 instead of 100.
        return directory_offset - data;
      case Reach::IntoDirectory:
        return directory_offset - data + 1;
      case Reach::Own:
        break;
    }
    return entry.bytes.size();
  };
  // Writes the 26 bytes that a local header and a directory record have in common, so both declare
  // the same sizes and checksum. `name` is passed separately because an alias has its own.
  auto common = [&](std::string& header, std::size_t i, const std::string& name) {
    const auto& entry = entries[i];
    put16(header, 20);      // version needed
    put16(header, 0x0800);  // names are UTF-8
    put16(header, entry.method);
    put16(header, 0);     // time
    // The date packs the years since 1980, the month and the day: month 1 shifted by 5 bits plus
    // day 1 is 0x21.
    put16(header, 0x21);  // date: 1980-01-01
    put32(header, entry.crc);
    put32(header, declared_size(i));
    put32(header, entry.size);
    put16(header, static_cast<unsigned>(name.size()));
    put16(header, 0);  // extra field length
  };
  std::string out;
  std::string directory;
  // Adds one directory record for entry `i`: 46 fixed bytes, then the name.
  auto central = [&](std::size_t i, const std::string& name) {
    put32(directory, 0x02014b50);
    put16(directory, 20);  // version made by
    common(directory, i, name);
    put16(directory, 0);  // comment length
    put16(directory, 0);  // disk number
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    unsigned long offset = offsets[i];
    // The first entry has none before it, so the mark has no effect there. After a first entry
    // with a name of 1 byte and 100 bytes of data, the record points to 31 + 50 = 81; the real
    // local header still stands at 131.
    if (entries[i].header_inside_previous && i > 0) {
      offset = offsets[i - 1] + 30 + entries[i - 1].name.size() + entries[i - 1].bytes.size() / 2;
    }
    put32(directory, offset);
    directory += name;
  };
  // The entries must be written in this order and with exactly these fields, or the offsets worked
  // out above no longer fit.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    put32(out, 0x04034b50);
    common(out, i, entries[i].name);
    out += entries[i].name;
    out += entries[i].bytes;
    central(i, entries[i].name);
  }
  // Alias records follow those of the entries and add nothing to the data; `index` must be a valid
  // entry index.
  for (const auto& [name, index] : aliases) central(index, name);
  const std::size_t records = entries.size() + aliases.size();
  out += directory;
  // The end record: two disk numbers, the number of records on this disk and in all, the
  // directory's size and offset, and an empty comment. The counts have 16 bits, so up to 65535
  // records fit.
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<unsigned>(records));
  put16(out, static_cast<unsigned>(records));
  put32(out, directory.size());
  put32(out, directory_offset);
  put16(out, 0);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!(file << out)) throw std::runtime_error("cannot write " + path);
}

}  // namespace

// An empty `damaged` gives a sound archive, and so does a name that no part has; nothing reports
// the mismatch. Parts that share the name are all damaged.
void write_raw_package(const std::string& path, const std::vector<Part>& parts, std::string_view damaged, Damage how) {
  std::vector<RawEntry> entries;
  for (const auto& part : parts) entries.push_back(raw_entry(part, !damaged.empty() && part.name == damaged, how));
  write_raw_entries(path, entries);
}

void write_package_with_aliases(const std::string& path, const std::vector<Part>& parts, std::string_view shared,
                                std::size_t count) {
  std::vector<RawEntry> entries;
  // An index one past the end stands for "not found"; if several parts have the name, the last one
  // is shared.
  std::size_t index = parts.size();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    entries.push_back(raw_entry(parts[i], false));
    if (parts[i].name == shared) index = i;
  }
  if (index == parts.size()) throw std::runtime_error("no part " + std::string(shared));
  std::vector<std::pair<std::string, std::size_t>> aliases;
  // The names run copy/1.bin, copy/2.bin and so on; each costs only a directory record, however
  // large the shared data is.
  for (std::size_t i = 0; i < count; ++i) aliases.emplace_back("copy/" + std::to_string(i + 1) + ".bin", index);
  write_raw_entries(path, entries, aliases);
}

// Writes a package whose body is `count` copies of `body_piece`, without holding the document in
// memory: a piece of 1000 bytes repeated 1000000 times makes a document of about 1 GB from blocks
// of about 1 MiB.
void write_repeating_package(const std::string& path, std::string_view body_piece, std::size_t count) {
  std::vector<RawEntry> entries;
  // The byte 0x01 marks where the body belongs. XML does not allow it as a character, so it cannot
  // be confused with the text around it; the document is cut there and the mark itself is left
  // out.
  for (const auto& part : minimal_parts(document_xml("\x01"))) {
    if (part.name != "word/document.xml") {
      entries.push_back(raw_entry(part, false));
      continue;
    }
    const auto mark = part.data.find('\x01');
    const std::string_view xml(part.data);
    entries.push_back(
        deflate_pieces(part.name, {{xml.substr(0, mark), 1}, {body_piece, count}, {xml.substr(mark + 1), 1}}));
  }
  write_raw_entries(path, entries);
}

void write_docx(const std::string& path, std::string_view body) {
  write_package(path, package_parts(document_xml(body)));
}

// Reads one entry of `size` bytes; with ZIP_FL_COMPRESSED in `flags` these are the bytes as
// stored, otherwise the unpacked content.
static std::string read_all(zip_t* za, zip_uint64_t idx, zip_flags_t flags, zip_uint64_t size) {
  zip_file_t* f = zip_fopen_index(za, idx, flags);
  if (!f) throw std::runtime_error("cannot open entry");
  std::string out(size, '\0');
  zip_uint64_t got = 0;
  while (got < size) {
    // zip_fread may give fewer bytes than asked for, hence the loop. An end or an error stops it,
    // and the result is cut to what was read instead of throwing.
    const zip_int64_t n = zip_fread(f, out.data() + got, size - got);
    if (n <= 0) break;
    got += static_cast<zip_uint64_t>(n);
  }
  zip_fclose(f);
  out.resize(got);
  return out;
}

// Gives the entries in archive order, each both as stored and unpacked, so a test can compare the
// compressed bytes as well as the content.
std::vector<Entry> read_package(const std::string& path) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!za) throw std::runtime_error("cannot open " + path);
  std::vector<Entry> entries;
  const zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    Entry e;
    e.name = st.name;
    e.method = st.comp_method;
    e.crc = st.crc;
    e.raw = read_all(za, static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED, st.comp_size);
    e.data = read_all(za, static_cast<zip_uint64_t>(i), 0, st.size);
    entries.push_back(std::move(e));
  }
  zip_discard(za);
  return entries;
}

// Unpacks the whole archive and gives the first entry of that name. A missing entry and an empty
// one both give an empty string.
std::string read_entry(const std::string& path, const std::string& name) {
  for (auto& e : read_package(path)) {
    if (e.name == name) return e.data;
  }
  return {};
}

std::string make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quernly-test-XXXXXX").string();
  // mkdtemp replaces the X characters within `tmpl` itself and creates the folder with access for
  // its owner only. Removing it is left to the caller.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

}  // namespace quernly::fixture
