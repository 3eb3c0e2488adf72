#include "docx_fixture.h"

#include <iconv.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace quernly::fixture {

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

std::string encode_part(std::string xml, std::string_view label, const std::string& encoding,
                        std::string_view bom) {
  const std::string key = "encoding=\"";
  const auto at = xml.find(key);
  if (at == std::string::npos || at > xml.find("?>")) throw std::runtime_error("no encoding in the declaration");
  const auto end = xml.find('"', at + key.size());
  if (label.empty()) {
    const auto from = at > 0 && xml[at - 1] == ' ' ? at - 1 : at;  // with the space before it
    xml.erase(from, end + 1 - from);
  } else {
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
    const std::size_t n = iconv(cd, &in, &in_left, &to, &to_left);
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    if (n == static_cast<std::size_t>(-1) && errno != E2BIG) {
      iconv_close(cd);
      throw std::runtime_error("text not representable in " + encoding);
    }
  }
  iconv_close(cd);
  return out;
}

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
  out += "<w:t xml:space=\"preserve\">";
  out += text;
  out += "</w:t></w:r>";
  return out;
}

std::string tbl(const std::vector<std::vector<std::string>>& rows) {
  // The grid has as many columns as the widest row spans.
  std::size_t columns = 0;
  for (const auto& row : rows) {
    std::size_t width = 0;
    for (const auto& cell : row) {
      const auto span = cell.find("<w:gridSpan w:val=\"");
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
  parts.push_back({"_rels/.rels",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"rId1\" "
                   "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                   "Target=\"word/document.xml\"/></Relationships>"});
  parts.push_back({"word/document.xml", std::move(document)});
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
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("cannot create " + path);
  for (const auto& part : parts) {
    zip_source_t* src = zip_source_buffer(za, part.data.data(), part.data.size(), 0);
    const zip_int64_t idx = zip_file_add(za, part.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
      zip_source_free(src);
      zip_discard(za);
      throw std::runtime_error("cannot add " + part.name);
    }
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), part.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(za) != 0) {
    const std::string msg = zip_strerror(za);
    zip_discard(za);
    throw std::runtime_error("cannot write " + path + ": " + msg);
  }
}

void write_docx(const std::string& path, std::string_view body) {
  write_package(path, package_parts(document_xml(body)));
}

static std::string read_all(zip_t* za, zip_uint64_t idx, zip_flags_t flags, zip_uint64_t size) {
  zip_file_t* f = zip_fopen_index(za, idx, flags);
  if (!f) throw std::runtime_error("cannot open entry");
  std::string out(size, '\0');
  zip_uint64_t got = 0;
  while (got < size) {
    const zip_int64_t n = zip_fread(f, out.data() + got, size - got);
    if (n <= 0) break;
    got += static_cast<zip_uint64_t>(n);
  }
  zip_fclose(f);
  out.resize(got);
  return out;
}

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

std::string read_entry(const std::string& path, const std::string& name) {
  for (auto& e : read_package(path)) {
    if (e.name == name) return e.data;
  }
  return {};
}

std::string make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quernly-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

}  // namespace quernly::fixture
