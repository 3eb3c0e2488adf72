#include "utils/docx/package.h"

#include <libdeflate.h>
#include <zip.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "platform/paths.h"
#include "utils/text_utils.h"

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
    if (entry && equals_ascii_ignore_case(entry, name)) {
      index = static_cast<zip_uint64_t>(i);
      return true;
    }
  }
  return false;
}

// What reading a main part costs in memory, estimated from its bytes before
// any of it is parsed. The document tree takes far more room than the XML:
// every element and every stretch of text becomes a node, every attribute a
// record, and the engine keeps lists of paragraphs and runs beside them. A
// small package can inflate into millions of empty elements, so the cost is
// counted while the part is inflated and reading stops once it exceeds
// kMaxMainPartMemory.
//
// Each count is an upper bound of what the parser makes: an element, comment
// or processing instruction begins with '<' not followed by '/', a text node
// follows a '>' not followed by '<', an attribute holds a '='. Every marker
// begins with '{', and counting keeps one entry per marker name.
class MemoryEstimate {
 public:
  // Per element or text node: the node itself and the engine's lists.
  static constexpr std::uint64_t kNodeCost = 128;
  // Per attribute.
  static constexpr std::uint64_t kAttributeCost = 48;
  // Per '{': an entry of the marker counts.
  static constexpr std::uint64_t kMarkerCost = 192;
  // Per byte of XML: the parsed buffer, the text read from it, what
  // replacement builds along the way and the serialised copy.
  static constexpr std::uint64_t kByteCost = 6;

  // True when a part of `size` bytes stays within the bound whatever it
  // holds: no byte adds more than a marker's cost and its own.
  static bool cannot_exceed(std::uint64_t size) { return size <= kMaxMainPartMemory / (kMarkerCost + kByteCost); }

  // Takes in the bytes [0, end) of `data`; the last byte is held back until
  // the byte after it is known, unless `final`.
  void scan(std::string_view data, std::size_t end, bool final) {
    const std::size_t stop = final ? end : (end == 0 ? 0 : end - 1);
    for (; scanned_ < stop; ++scanned_) {
      const char c = data[scanned_];
      const bool last = scanned_ + 1 >= end;
      if (c == '<') {
        if (last || data[scanned_ + 1] != '/') cost_ += kNodeCost;
      } else if (c == '>') {
        if (!last && data[scanned_ + 1] != '<') cost_ += kNodeCost;
      } else if (c == '=') {
        cost_ += kAttributeCost;
      } else if (c == '{') {
        cost_ += kMarkerCost;
      }
    }
    cost_ += (stop - counted_bytes_) * kByteCost;
    counted_bytes_ = stop;
    if (cost_ > kMaxMainPartMemory) {
      throw PackageError("主文档部件的结构过于庞大（读取它需要超过 " +
                         std::to_string(kMaxMainPartMemory >> 20) + " MB 内存），拒绝读取");
    }
  }

 private:
  std::size_t scanned_ = 0;
  std::size_t counted_bytes_ = 0;
  std::uint64_t cost_ = 0;
};

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One decompressor per thread, kept between templates.
libdeflate_decompressor* part_decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  return decompressor.get();
}

// Reads a deflated entry of `st` in one go: its compressed bytes inflated by
// libdeflate into a buffer of the declared size, then its checksum compared.
// Only an entry that inflates to exactly its declared size and matches its
// checksum is returned; for any other (damaged data, a size or checksum that
// does not match, an entry libzip must decrypt) the result is empty, and
// the entry is read again by libzip, which tells what is wrong with it.
std::optional<std::string> read_deflated_entry(zip_t* za, zip_uint64_t index, const zip_stat_t& st) {
  constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD |
                                  ZIP_STAT_ENCRYPTION_METHOD;
  if ((st.valid & needed) != needed || st.comp_method != ZIP_CM_DEFLATE || st.encryption_method != ZIP_EM_NONE) {
    return std::nullopt;
  }
  // Sizes that deflate cannot join (it expands by a few bytes per 64 KB at
  // most, and shrinks to about 1/1032 at best) are left to libzip, so that no
  // buffer is made for a size the data cannot have.
  if (st.comp_size > st.size + st.size / 4096 + 1024 || st.size / 1032 > st.comp_size + 1) return std::nullopt;
  libdeflate_decompressor* decompressor = part_decompressor();
  if (!decompressor) return std::nullopt;
  zip_file_t* f = zip_fopen_index(za, index, ZIP_FL_COMPRESSED);
  if (!f) return std::nullopt;
  std::string compressed(static_cast<std::size_t>(st.comp_size), '\0');
  const zip_int64_t got = zip_fread(f, compressed.data(), compressed.size());
  zip_fclose(f);
  if (got != static_cast<zip_int64_t>(compressed.size())) return std::nullopt;
  std::string data(static_cast<std::size_t>(st.size), '\0');
  std::size_t produced = 0;
  const libdeflate_result result = libdeflate_deflate_decompress(decompressor, compressed.data(), compressed.size(),
                                                                 data.data(), data.size(), &produced);
  if (result != LIBDEFLATE_SUCCESS || produced != data.size()) return std::nullopt;
  if (libdeflate_crc32(0, data.data(), data.size()) != st.crc) return std::nullopt;
  return data;
}

// Reads entry `index` whole. The read goes on until libzip reports the end
// of the entry: only then does it compare the content with the entry's
// checksum, and only then would an entry longer than declared show.
// With `estimate`, the bytes are estimated as they arrive.
std::string read_entry(zip_t* za, zip_uint64_t index, std::uint64_t cap, std::string_view what,
                       MemoryEstimate* estimate = nullptr) {
  auto failure = [&](const std::string& reason) {
    return PackageError("无法读取文档包中的 " + std::string(what) + ": " + reason);
  };
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) throw failure(zip_strerror(za));
  if (st.size > cap) {
    throw PackageError("文档包中的 " + std::string(what) + " 过大（解压后 " + std::to_string(st.size) +
                       " 字节），拒绝读取");
  }
  // The content never grows past its declared size (see below), so a small
  // part needs no estimate: that is every ordinary template.
  if (estimate && MemoryEstimate::cannot_exceed(st.size)) estimate = nullptr;
  // Without an estimate, an ordinary deflated part is inflated in one go.
  if (!estimate) {
    if (auto data = read_deflated_entry(za, index, st)) return std::move(*data);
  }
  zip_file_t* f = zip_fopen_index(za, index, 0);
  if (!f) throw failure(zip_strerror(za));
  // The buffer grows as the content arrives: a declared size is only a
  // claim, and memory for a part refused half-way is never touched.
  const auto size = static_cast<std::size_t>(st.size);
  std::string data;
  data.reserve(size);
  for (;;) {
    char extra = 0;
    const bool past_end = data.size() == size;
    // Chunks of 1 MiB, so that an estimate stops a huge part early.
    const std::size_t want = std::min<std::size_t>(size - data.size(), std::size_t(1) << 20);
    const std::size_t got = data.size();
    if (!past_end) data.resize(got + want);
    const zip_int64_t n = past_end ? zip_fread(f, &extra, 1) : zip_fread(f, data.data() + got, want);
    if (n < 0) {
      zip_error_t* err = zip_file_get_error(f);
      std::string msg = zip_error_text(err);
      switch (zip_error_code_zip(err)) {
        case ZIP_ER_CRC: msg = "内容与校验和不符，文档包已损坏（" + msg + "）"; break;
        case ZIP_ER_ZLIB:
        case ZIP_ER_COMPRESSED_DATA: msg = "压缩数据已损坏（" + msg + "）"; break;
        default: break;
      }
      zip_fclose(f);
      throw failure(msg);
    }
    if (!past_end) data.resize(got + static_cast<std::size_t>(n));
    if (n == 0) break;
    if (past_end) {
      zip_fclose(f);
      throw failure("内容比声明的长度长");
    }
    if (estimate) {
      try {
        estimate->scan(data, data.size(), false);
      } catch (...) {
        zip_fclose(f);
        throw;
      }
    }
  }
  zip_fclose(f);
  if (data.size() != size) throw PackageError("文档包中的 " + std::string(what) + " 不完整");
  if (estimate) estimate->scan(data, data.size(), true);
  return data;
}

// Part names must be unique, and names that differ only in letter case name
// the same part: a package holding one name twice is refused, since which of
// the two is meant cannot be told.
void check_unique_names(zip_t* za) {
  const zip_int64_t n = zip_get_num_entries(za, 0);
  std::unordered_set<std::string> seen;
  seen.reserve(static_cast<std::size_t>(n));
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!name) throw PackageError(std::string("不是有效的 Word 文档包（") + zip_strerror(za) + "）");
    std::string key(name);
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!seen.insert(std::move(key)).second) {
      throw PackageError(std::string("不是有效的 Word 文档包（部件 ") + name + " 出现了不止一次）");
    }
  }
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

// Opens a read-only archive over `bytes` (which must outlive it).
zip_t* open_archive(const std::string& bytes, std::string_view failure) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* za = source ? zip_open_from_source(source, ZIP_RDONLY, &err) : nullptr;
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

// A zip source for writing a new archive beside an existing one: it reads
// `in` (owned by the caller) and writes into `out`, which it owns. It offers
// no cloning, so libzip writes the whole archive afresh into `out`.
struct ArchiveWriter {
  explicit ArchiveWriter(std::string_view bytes) : in(bytes) { zip_error_init(&error); }
  ~ArchiveWriter() { zip_error_fini(&error); }
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  std::string_view in;
  std::string out;
  zip_uint64_t read_pos = 0;
  zip_uint64_t write_pos = 0;
  bool committed = false;
  zip_error_t error;

  static zip_int64_t callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<ArchiveWriter*>(user)->handle(data, len, cmd);
  }

  zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
            ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE,
            ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
            ZIP_SOURCE_REMOVE, -1);
      case ZIP_SOURCE_OPEN:
        read_pos = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        const zip_uint64_t n = std::min<zip_uint64_t>(len, in.size() - std::min<zip_uint64_t>(read_pos, in.size()));
        if (n > 0) std::memcpy(data, in.data() + read_pos, static_cast<std::size_t>(n));
        read_pos += n;
        return static_cast<zip_int64_t>(n);
      }
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error);
        if (!st) return -1;
        zip_stat_init(st);
        st->size = in.size();
        st->comp_size = in.size();
        st->comp_method = ZIP_CM_STORE;
        st->encryption_method = ZIP_EM_NONE;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error, data, len);
      case ZIP_SOURCE_SEEK: {
        const zip_int64_t pos = zip_source_seek_compute_offset(read_pos, in.size(), data, len, &error);
        if (pos < 0) return -1;
        read_pos = static_cast<zip_uint64_t>(pos);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(read_pos);
      case ZIP_SOURCE_BEGIN_WRITE:
        out.clear();
        out.reserve(in.size());
        write_pos = 0;
        return 0;
      case ZIP_SOURCE_WRITE: {
        const auto n = static_cast<std::size_t>(len);
        if (out.size() < write_pos + n) out.resize(static_cast<std::size_t>(write_pos) + n);
        std::memcpy(out.data() + write_pos, data, n);
        write_pos += n;
        return static_cast<zip_int64_t>(n);
      }
      case ZIP_SOURCE_SEEK_WRITE: {
        const zip_int64_t pos = zip_source_seek_compute_offset(write_pos, out.size(), data, len, &error);
        if (pos < 0) return -1;
        write_pos = static_cast<zip_uint64_t>(pos);
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE:
        return static_cast<zip_int64_t>(write_pos);
      case ZIP_SOURCE_COMMIT_WRITE:
        // From now on the source reads what was written.
        committed = true;
        in = out;
        read_pos = 0;
        return 0;
      case ZIP_SOURCE_ROLLBACK_WRITE:
        out.clear();
        write_pos = 0;
        return 0;
      case ZIP_SOURCE_REMOVE:
        // An archive left without entries: never the case for a package.
        out.clear();
        in = {};
        return 0;
      default:
        zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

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
  Archive za(open_archive(bytes_, "不是有效的 Word 文档包（"));
  check_unique_names(za.get());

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
    if (local_name(node) == "Override" && equals_ascii_ignore_case(node.attribute("PartName").value(), part_uri)) {
      content_type = node.attribute("ContentType").value();
      break;
    }
  }
  if (content_type.empty()) {
    const std::string ext = platform::extension(main_name);
    for (auto node : types.document_element().children()) {
      if (local_name(node) == "Default" && !ext.empty() &&
          equals_ascii_ignore_case(node.attribute("Extension").value(), std::string_view(ext).substr(1))) {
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
  MemoryEstimate estimate;
  main_xml_ = read_entry(za.get(), main_index_, kMaxMainPartSize, main_name_, &estimate);
}

std::string Package::bytes_with_main_part(std::string_view main_xml) const {
  // The archive is opened for writing over a source that reads the template's
  // bytes and writes the new archive into memory of its own; libzip neither
  // owns nor frees either. libzip writes every unchanged entry with its
  // compressed bytes as they are. (Writing through a buffer source instead
  // lets some libzip versions share and free the caller's buffer.)
  ArchiveWriter writer(bytes_);
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_function_create(&ArchiveWriter::callback, &writer, &err);
  zip_t* za = src ? zip_open_from_source(src, 0, &err) : nullptr;
  if (!za) {
    if (src) zip_source_free(src);
    const std::string msg = zip_error_text(&err);
    zip_error_fini(&err);
    throw PackageError(msg);
  }
  zip_error_fini(&err);
  auto fail = [&](const std::string& msg) {
    zip_discard(za);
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
  if (!writer.committed) throw PackageError("新文档包未能写完");
  return std::move(writer.out);
}

}  // namespace quernly::docx
