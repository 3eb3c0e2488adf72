#include "utils/docx/package.h"

#include <libdeflate.h>
#include <zip.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <system_error>

#include "platform/paths.h"

namespace quernly::docx {

namespace {

constexpr std::string_view kWordMainContentType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
constexpr std::string_view kOfficeDocumentRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr std::string_view kOfficeDocumentRelStrict =
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument";

// The main part is stored again with this deflate level: it keeps saving a
// large document fast, and Word documents still shrink about as much as at
// the default level. It is compressed here, with libdeflate (at this level
// faster than zlib and no larger), and handed to libzip already compressed,
// so that libzip copies it like the unchanged entries.
constexpr zip_uint32_t kMainPartDeflateLevel = 1;
struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One compressor per thread, kept between saves: its state is large and
// setting up a new one for every document costs more than small documents
// take to compress.
libdeflate_compressor* main_part_compressor() {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(static_cast<int>(kMainPartDeflateLevel)));
  if (!compressor) throw PackageError("无法分配压缩器");
  return compressor.get();
}

// A read-only libzip source over a raw deflate stream, whose description
// tells libzip that the data is deflated already, with its size and CRC.
struct DeflatedData {
  std::unique_ptr<char[]> data;  // the raw deflate stream (not zeroed first)
  std::size_t data_size = 0;
  zip_uint64_t size = 0;     // uncompressed size
  zip_uint32_t crc = 0;      // of the uncompressed data
  std::time_t mtime = 0;
  zip_uint64_t offset = 0;   // read position
  zip_error_t error;
};

zip_int64_t deflated_source_callback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* d = static_cast<DeflatedData*>(userdata);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      d->offset = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const zip_uint64_t n = std::min<zip_uint64_t>(len, d->data_size - d->offset);
      std::memcpy(data, d->data.get() + d->offset, static_cast<std::size_t>(n));
      d->offset += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_MTIME |
                  ZIP_STAT_ENCRYPTION_METHOD;
      st->size = d->size;
      st->comp_size = d->data_size;
      st->crc = d->crc;
      st->comp_method = ZIP_CM_DEFLATE;
      st->encryption_method = ZIP_EM_NONE;
      st->mtime = d->mtime;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&d->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&d->error);
      delete d;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&d->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// A source holding `xml` deflated; nullptr (with the archive's error set)
// when libzip cannot make one.
zip_source_t* deflated_source(zip_t* za, std::string_view xml) {
  auto d = std::make_unique<DeflatedData>();
  zip_error_init(&d->error);
  libdeflate_compressor* compressor = main_part_compressor();
  const std::size_t bound = libdeflate_deflate_compress_bound(compressor, xml.size());
  d->data.reset(new char[bound]);
  d->data_size = libdeflate_deflate_compress(compressor, xml.data(), xml.size(), d->data.get(), bound);
  if (d->data_size == 0) throw PackageError("压缩主文档部件失败");
  d->size = xml.size();
  d->crc = static_cast<zip_uint32_t>(libdeflate_crc32(0, xml.data(), xml.size()));
  d->mtime = std::time(nullptr);
  zip_source_t* source = zip_source_function(za, deflated_source_callback, d.get());
  if (source) d.release();  // the source owns it now and frees it
  return source;
}

struct ArchiveCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

std::string zip_error_text(zip_error_t* err) {
  const char* text = zip_error_strerror(err);
  return text ? text : "zip error";
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Index of the entry `name`; part names of a package ignore letter case.
bool find_entry(zip_t* za, std::string_view name, zip_uint64_t& index) {
  const zip_int64_t exact = zip_name_locate(za, std::string(name).c_str(), ZIP_FL_ENC_GUESS);
  if (exact >= 0) {
    index = static_cast<zip_uint64_t>(exact);
    return true;
  }
  const zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* entry = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (entry && equals_ignore_case(entry, name)) {
      index = static_cast<zip_uint64_t>(i);
      return true;
    }
  }
  return false;
}

std::string read_entry(zip_t* za, zip_uint64_t index, std::uint64_t cap, std::string_view what) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    throw PackageError("无法读取文档包中的 " + std::string(what) + ": " + zip_strerror(za));
  }
  if (st.size > cap) {
    throw PackageError("文档包中的 " + std::string(what) + " 过大（解压后 " + std::to_string(st.size) +
                       " 字节），拒绝读取");
  }
  zip_file_t* f = zip_fopen_index(za, index, 0);
  if (!f) throw PackageError("无法读取文档包中的 " + std::string(what) + ": " + zip_strerror(za));
  std::string data(static_cast<std::size_t>(st.size), '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    const zip_int64_t n = zip_fread(f, data.data() + got, data.size() - got);
    if (n < 0) {
      const std::string msg = zip_error_text(zip_file_get_error(f));
      zip_fclose(f);
      throw PackageError("无法读取文档包中的 " + std::string(what) + ": " + msg);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  zip_fclose(f);
  if (got != data.size()) throw PackageError("文档包中的 " + std::string(what) + " 不完整");
  return data;
}

pugi::xml_document parse_small_xml(const std::string& xml, std::string_view what) {
  pugi::xml_document doc;
  const auto result = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default);
  if (!result) throw PackageError(std::string(what) + " 无法解析: " + result.description());
  return doc;
}

// Local name of an element, without its namespace prefix.
std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Resolves a relationship target of the package root to a part name.
std::string part_name_from_target(std::string_view target) {
  while (!target.empty() && target.front() == '/') target.remove_prefix(1);
  while (target.substr(0, 2) == "./") target.remove_prefix(2);
  // Targets are URIs: decode %XX escapes.
  std::string out;
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == '%' && i + 2 < target.size()) {
      auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
      };
      const int hi = hex(target[i + 1]);
      const int lo = hex(target[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(target[i]);
  }
  return out;
}

// Opens an archive over `bytes` (which must outlive it). `source` receives
// the buffer source the archive reads from and, unless ZIP_RDONLY, writes to.
zip_t* open_archive(const std::string& bytes, int flags, zip_source_t*& source, std::string_view failure) {
  zip_error_t err;
  zip_error_init(&err);
  source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* za = source ? zip_open_from_source(source, flags, &err) : nullptr;
  if (!za) {
    if (source) zip_source_free(source);
    std::string msg(failure);
    msg += msg.empty() ? zip_error_text(&err) : zip_error_text(&err) + "）";
    zip_error_fini(&err);
    throw PackageError(msg);
  }
  zip_error_fini(&err);
  return za;
}

}  // namespace

Package Package::open(const std::string& path) {
  std::string bytes;
  try {
    bytes = platform::read_file(path);
  } catch (const std::system_error& e) {
    throw PackageError(e.what());
  }
  return from_bytes(std::move(bytes));
}

Package Package::from_bytes(std::string bytes) {
  Package pkg;
  pkg.bytes_ = std::move(bytes);
  pkg.load();
  return pkg;
}

void Package::load() {
  zip_source_t* src = nullptr;
  Archive za(open_archive(bytes_, ZIP_RDONLY, src, "不是有效的 Word 文档包（"));

  // The package relationships name the main part.
  zip_uint64_t rels_index = 0;
  if (!find_entry(za.get(), "_rels/.rels", rels_index)) {
    throw PackageError("不是有效的 Word 文档包（缺少 _rels/.rels）");
  }
  const auto rels = parse_small_xml(read_entry(za.get(), rels_index, kMaxSmallPartSize, "_rels/.rels"),
                                    "_rels/.rels");
  std::string main_name;
  for (auto rel : rels.document_element().children()) {
    if (local_name(rel) != "Relationship") continue;
    const std::string_view type = rel.attribute("Type").value();
    if (type == kOfficeDocumentRel || type == kOfficeDocumentRelStrict) {
      main_name = part_name_from_target(rel.attribute("Target").value());
      break;
    }
  }
  if (main_name.empty()) throw PackageError("不是有效的 Word 文档包（找不到主文档部件）");

  // Only a document body is a template; a Word template or a macro-enabled
  // document under a .docx name is refused.
  zip_uint64_t types_index = 0;
  if (!find_entry(za.get(), "[Content_Types].xml", types_index)) {
    throw PackageError("不是有效的 Word 文档包（缺少 [Content_Types].xml）");
  }
  const auto types = parse_small_xml(
      read_entry(za.get(), types_index, kMaxSmallPartSize, "[Content_Types].xml"), "[Content_Types].xml");
  std::string content_type;
  const std::string part_uri = "/" + main_name;
  for (auto node : types.document_element().children()) {
    if (local_name(node) == "Override" && equals_ignore_case(node.attribute("PartName").value(), part_uri)) {
      content_type = node.attribute("ContentType").value();
      break;
    }
  }
  if (content_type.empty()) {
    const std::string ext = platform::extension(main_name);
    for (auto node : types.document_element().children()) {
      if (local_name(node) == "Default" && !ext.empty() &&
          equals_ignore_case(node.attribute("Extension").value(), std::string_view(ext).substr(1))) {
        content_type = node.attribute("ContentType").value();
        break;
      }
    }
  }
  if (content_type != kWordMainContentType) {
    throw PackageError("不是 Word 文档，主文档部件的内容类型为 '" + content_type + "'");
  }

  if (!find_entry(za.get(), main_name, main_index_)) {
    throw PackageError("不是有效的 Word 文档包（缺少主文档部件 " + main_name + "）");
  }
  main_name_ = zip_get_name(za.get(), main_index_, ZIP_FL_ENC_GUESS);
  main_xml_ = read_entry(za.get(), main_index_, kMaxMainPartSize, main_name_);
}

std::string Package::bytes_with_main_part(std::string_view main_xml) const {
  // A second view of the same bytes, opened for writing: libzip writes the
  // new archive into the source's own buffer, copying every unchanged entry
  // with its compressed bytes as they are. The original bytes stay untouched.
  zip_source_t* src = nullptr;
  zip_t* za = open_archive(bytes_, 0, src, "");
  zip_source_keep(src);  // survives zip_close so the result can be read back
  auto fail = [&](const std::string& msg) {
    zip_discard(za);
    zip_source_free(src);
    throw PackageError(msg);
  };

  zip_source_t* content = nullptr;
  try {
    content = deflated_source(za, main_xml);
  } catch (const PackageError& e) {
    fail(e.what());
  }
  if (!content) fail(zip_strerror(za));
  if (zip_file_replace(za, main_index_, content, 0) != 0) {
    zip_source_free(content);
    fail(zip_strerror(za));
  }
  if (zip_set_file_compression(za, main_index_, ZIP_CM_DEFLATE, kMainPartDeflateLevel) != 0) {
    fail(zip_strerror(za));
  }
  if (zip_close(za) != 0) fail(zip_strerror(za));

  std::string out;
  if (zip_source_open(src) != 0) {
    const std::string msg = zip_error_text(zip_source_error(src));
    zip_source_free(src);
    throw PackageError(msg);
  }
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(src, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) out.reserve(st.size);
  char buf[1 << 16];
  for (;;) {
    const zip_int64_t n = zip_source_read(src, buf, sizeof buf);
    if (n < 0) {
      const std::string msg = zip_error_text(zip_source_error(src));
      zip_source_close(src);
      zip_source_free(src);
      throw PackageError(msg);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  zip_source_close(src);
  zip_source_free(src);
  return out;
}

}  // namespace quernly::docx
