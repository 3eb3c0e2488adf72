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
#include <vector>

#include "platform/paths.h"
#include "utils/docx/memory_estimate.h"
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
  zip_uint64_t size = 0;  // uncompressed size
  zip_uint32_t crc = 0;   // of the uncompressed data
  std::time_t mtime = 0;
  zip_uint64_t offset = 0;  // read position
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

// A source holding `xml` deflated, whose compressed size it sets; nullptr
// (with the archive's error set) when libzip cannot make one.
zip_source_t* deflated_source(zip_t* za, std::string_view xml, std::uint64_t& compressed_size) {
  auto d = std::make_unique<DeflatedData>();
  zip_error_init(&d->error);
  libdeflate_compressor* compressor = main_part_compressor();
  const std::size_t bound = libdeflate_deflate_compress_bound(compressor, xml.size());
  d->data.reset(new char[bound]);
  d->data_size = libdeflate_deflate_compress(compressor, xml.data(), xml.size(), d->data.get(), bound);
  if (d->data_size == 0) throw PackageError("压缩主文档部件失败");
  compressed_size = d->data_size;
  d->size = xml.size();
  d->crc = static_cast<zip_uint32_t>(libdeflate_crc32(0, xml.data(), xml.size()));
  d->mtime = std::time(nullptr);
  zip_source_t* source = zip_source_function(za, deflated_source_callback, d.get());
  if (!source) return nullptr;  // `d` still owns the data and frees it
  // The source owns the data now: its callback deletes it on ZIP_SOURCE_FREE,
  // so the pointer that release() gives back is not needed here.
  static_cast<void>(d.release());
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
  constexpr zip_uint64_t needed =
      ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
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

// What reading a part refused by its estimate would need, as the refusals say it.
std::string memory_needed() { return "（读取它需要超过 " + std::to_string(kMaxMainPartMemory >> 20) + " MB 内存）"; }

// The message that refuses a part whose estimate passes the bound.
std::string too_large(std::string_view what, bool main_part) {
  const std::string need = memory_needed() + "，拒绝读取";
  return main_part ? "主文档部件的结构过于庞大" + need : "文档包中的 " + std::string(what) + " 结构过于庞大" + need;
}

// Parts up to this size are inflated whole before they are estimated; a
// larger one is estimated as its bytes arrive, so that a crafted one that
// inflates into hundreds of MB stops early.
constexpr std::uint64_t kInflatedWhole = 64ull << 20;

// Reads entry `index` whole. The read goes on until libzip reports the end
// of the entry: only then does it compare the content with the entry's
// checksum, and only then would an entry longer than declared show.
//
// The parts that are parsed share one memory budget, kMaxMainPartMemory:
// `spent` holds the estimate of those read before (MemoryEstimate), and the
// part's own estimate is added to it; a part whose estimate passes what is
// left is refused. Only the parts read before the main part need their
// estimate itself; of the main part it is enough to know that it fits, and
// the upper bound of its estimate that told so is added.
std::string read_entry(zip_t* za, zip_uint64_t index, std::uint64_t cap, std::string_view what, bool main_part,
                       std::uint64_t& spent) {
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
  const std::uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : st.size;
  const std::uint64_t left = kMaxMainPartMemory - spent;
  auto charge = [&](const std::string& data) {
    if (main_part) {
      const std::uint64_t most = MemoryEstimate::bound_within(data, compressed, left);
      if (most > left) throw PackageError(too_large(what, true));
      spent += most;
      return;
    }
    const std::uint64_t cost = MemoryEstimate::of(data, compressed);
    if (cost > left) throw PackageError(too_large(what, false));
    spent += cost;
  };
  // The content never grows past its declared size (see below). An ordinary
  // deflated part is inflated in one go.
  std::optional<MemoryEstimate> cost;
  if (!MemoryEstimate::cannot_exceed(st.size, compressed, left) && st.size > kInflatedWhole) {
    cost.emplace(compressed);
  } else if (auto data = read_deflated_entry(za, index, st)) {
    charge(*data);
    return std::move(*data);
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
        case ZIP_ER_CRC:
          msg = "内容与校验和不符，文档包已损坏（" + msg + "）";
          break;
        case ZIP_ER_ZLIB:
        case ZIP_ER_COMPRESSED_DATA:
          msg = "压缩数据已损坏（" + msg + "）";
          break;
        default:
          break;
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
    if (cost) {
      cost->scan(std::string_view(data).substr(got));
      if (cost->cost() > left) {
        zip_fclose(f);
        throw PackageError(too_large(what, main_part));
      }
    }
  }
  zip_fclose(f);
  if (data.size() != size) throw PackageError("文档包中的 " + std::string(what) + " 不完整");
  if (cost) {
    spent += cost->cost();
  } else {
    charge(data);
  }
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

// Little-endian fields of the archive's records.
std::uint64_t field(std::string_view bytes, std::uint64_t at, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

struct CentralDirectory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t entries = 0;
};

// The central directory that the end of the archive names. libzip looks for
// the end record in the archive's last 64 KB and may choose among several;
// a package where more than one record there could name a directory is
// refused, so the directory found here is the one libzip reads.
constexpr const char* kUnclearDirectory = "不是有效的 Word 文档包（无法确定它的目录）";

CentralDirectory find_central_directory(std::string_view bytes) {
  constexpr std::uint64_t kEndSize = 22;
  constexpr std::uint64_t kLocatorSize = 20;
  constexpr std::uint64_t kSearched = 0xFFFF + kEndSize + kLocatorSize;
  const std::uint64_t size = bytes.size();
  const PackageError unclear(kUnclearDirectory);
  if (size < kEndSize) throw unclear;
  std::optional<CentralDirectory> found;
  constexpr std::string_view kEndSignature("PK\x05\x06", 4);
  for (std::uint64_t at = bytes.find(kEndSignature, size > kSearched ? size - kSearched : 0);
       at != std::string_view::npos && at + kEndSize <= size; at = bytes.find(kEndSignature, at + 1)) {
    CentralDirectory cd{field(bytes, at + 16, 4), field(bytes, at + 12, 4), field(bytes, at + 10, 2)};
    bool names_one = false;
    if (at >= kLocatorSize && field(bytes, at - kLocatorSize, 4) == 0x07064b50) {
      // ZIP64: the locator names the ZIP64 end record, which names the directory.
      const std::uint64_t record = field(bytes, at - kLocatorSize + 8, 8);
      names_one = true;
      if (record > size || size - record < 56 || field(bytes, record, 4) != 0x06064b50) throw unclear;
      cd = {field(bytes, record + 48, 8), field(bytes, record + 40, 8), field(bytes, record + 32, 8)};
    }
    // A directory lies before its end record and starts with a central header.
    const bool fits = cd.offset <= at && cd.size <= at - cd.offset;
    names_one =
        names_one || (fits && (cd.entries == 0 || (cd.offset + 4 <= size && field(bytes, cd.offset, 4) == 0x02014b50)));
    if (!names_one) continue;
    if (found || !fits) throw unclear;
    found = cd;
  }
  if (!found) throw unclear;
  return *found;
}

// The entries' data must lie apart, each inside the file before the central
// directory. libzip does not see to it: entries of a crafted package can
// share their data, and a copy would hold that data once per entry, so that
// a package of a few hundred KB is copied into gigabytes. Each entry's span
// runs from its local header to the end of its compressed data; the spans of
// a sound archive neither overlap nor reach into the directory (which is
// also why their compressed sizes never add up to more than the file holds).
// The directory is read here as libzip read it: it holds as many entries,
// and entry by entry the compressed sizes are the ones libzip reports.
void check_entries_apart(zip_t* za, std::string_view bytes) {
  const CentralDirectory cd = find_central_directory(bytes);
  const PackageError unclear(kUnclearDirectory);
  const auto count = static_cast<std::uint64_t>(zip_get_num_entries(za, 0));
  if (cd.entries != count) throw unclear;
  auto name_of = [&](zip_uint64_t index) {
    const char* name = zip_get_name(za, index, ZIP_FL_ENC_GUESS);
    return std::string(name ? name : "");
  };
  struct Span {
    std::uint64_t start, end;
    zip_uint64_t index;
  };
  std::vector<Span> spans;
  spans.reserve(static_cast<std::size_t>(count));
  // The first entry, in directory order, whose header and data do not stand
  // whole before the directory where the directory places them.
  struct Misplaced {
    zip_uint64_t index;
    std::uint64_t local;
    bool no_header;  // inside the file, but no local header there
  };
  std::optional<Misplaced> misplaced;
  std::uint64_t at = cd.offset;
  const std::uint64_t directory_end = cd.offset + cd.size;
  for (zip_uint64_t index = 0; index < count; ++index) {
    if (directory_end - at < 46 || field(bytes, at, 4) != 0x02014b50) throw unclear;
    std::uint64_t compressed = field(bytes, at + 20, 4);
    const std::uint64_t size = field(bytes, at + 24, 4);
    const std::uint64_t name_size = field(bytes, at + 28, 2);
    const std::uint64_t extra_size = field(bytes, at + 30, 2);
    const std::uint64_t comment_size = field(bytes, at + 32, 2);
    std::uint64_t local = field(bytes, at + 42, 4);
    const std::uint64_t record = 46 + name_size + extra_size + comment_size;
    if (directory_end - at < record) throw unclear;
    // ZIP64 values stand in the extra field, in this order, for those whose
    // field holds all ones.
    for (std::uint64_t e = at + 46 + name_size, end = e + extra_size; end - e >= 4;) {
      const std::uint64_t id = field(bytes, e, 2);
      const std::uint64_t length = field(bytes, e + 2, 2);
      if (end - e - 4 < length) break;
      if (id == 0x0001) {
        std::uint64_t v = e + 4;
        const std::uint64_t v_end = v + length;
        auto take = [&](std::uint64_t& value) {
          if (v_end - v < 8) throw unclear;
          value = field(bytes, v, 8);
          v += 8;
        };
        std::uint64_t skipped = 0;
        if (size == 0xFFFFFFFF) take(skipped);
        if (compressed == 0xFFFFFFFF) take(compressed);
        if (local == 0xFFFFFFFF) take(local);
        break;
      }
      e += 4 + length;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_COMP_SIZE) || st.comp_size != compressed) {
      throw unclear;
    }
    at += record;
    // The local header, then the compressed data, before the directory.
    const bool header_in_file = local <= cd.offset && cd.offset - local >= 30;
    const bool header_found = header_in_file && field(bytes, local, 4) == 0x04034b50;
    if (header_found) {
      const std::uint64_t data = local + 30 + field(bytes, local + 26, 2) + field(bytes, local + 28, 2);
      if (data <= cd.offset && cd.offset - data >= compressed) {
        spans.push_back({local, data + compressed, index});
        continue;
      }
    }
    if (!misplaced) misplaced = Misplaced{index, local, header_in_file && !header_found};
  }
  auto overlap = [&](zip_uint64_t a, zip_uint64_t b) {
    return PackageError("不是有效的 Word 文档包（部件 " + name_of(a) + " 与 " + name_of(b) + " 的数据重叠）");
  };
  if (misplaced) {
    // An entry placed inside another entry's data shares those bytes: what
    // stands there is that entry's data, not a header of its own, or a
    // header whose sizes run on past the other's.
    for (const Span& span : spans) {
      if (span.start <= misplaced->local && misplaced->local < span.end) throw overlap(span.index, misplaced->index);
    }
    const std::string name = name_of(misplaced->index);
    if (misplaced->no_header) throw PackageError("不是有效的 Word 文档包（部件 " + name + " 的文件头缺失）");
    throw PackageError("不是有效的 Word 文档包（部件 " + name + " 的数据超出了文件的范围）");
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.start != b.start ? a.start < b.start : a.index < b.index; });
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].start < spans[i - 1].end) throw overlap(spans[i - 1].index, spans[i].index);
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

// Where a new archive goes: bytes written at a position that can move back
// (libzip fills in an entry's local header once its data is written).
class ArchiveOutput {
 public:
  virtual ~ArchiveOutput() = default;
  virtual bool write(const void* data, std::size_t size) = 0;
  virtual void seek(std::uint64_t position) = 0;
  virtual std::uint64_t position() const = 0;
  virtual std::uint64_t size() const = 0;
  virtual bool clear() = 0;
  // The system's error of a failed write; 0 when there is none.
  virtual int error() const { return 0; }
};

// A new archive held in memory.
class StringOutput final : public ArchiveOutput {
 public:
  explicit StringOutput(std::size_t expected) { out_.reserve(expected); }
  bool write(const void* data, std::size_t size) override {
    const auto end = static_cast<std::size_t>(position_) + size;
    if (out_.size() < end) out_.resize(end);
    std::memcpy(out_.data() + position_, data, size);
    position_ = end;
    return true;
  }
  void seek(std::uint64_t position) override { position_ = position; }
  std::uint64_t position() const override { return position_; }
  std::uint64_t size() const override { return out_.size(); }
  bool clear() override {
    out_.clear();
    position_ = 0;
    return true;
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  std::uint64_t position_ = 0;
};

// A new archive written into a file as it is made.
class FileOutput final : public ArchiveOutput {
 public:
  explicit FileOutput(platform::OutputFile& file) : file_(file) {}
  bool write(const void* data, std::size_t size) override { return file_.write(data, size); }
  void seek(std::uint64_t position) override { file_.seek(position); }
  std::uint64_t position() const override { return file_.position(); }
  std::uint64_t size() const override { return file_.size(); }
  bool clear() override { return file_.clear(); }
  int error() const override { return file_.error(); }

 private:
  platform::OutputFile& file_;
};

// A zip source for writing a new archive beside an existing one: it reads
// `in` (owned by the caller) and writes into `out`. It offers no cloning, so
// libzip writes the whole archive afresh into `out`, and copies the
// unchanged entries' compressed bytes from `in` as they are.
struct ArchiveWriter {
  ArchiveWriter(std::string_view bytes, ArchiveOutput& output) : in(bytes), out(output) { zip_error_init(&error); }
  ~ArchiveWriter() { zip_error_fini(&error); }
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  std::string_view in;
  ArchiveOutput& out;
  zip_uint64_t read_pos = 0;
  bool committed = false;
  zip_error_t error;

  static zip_int64_t callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<ArchiveWriter*>(user)->handle(data, len, cmd);
  }

  // A failed write, told to libzip with the system's reason.
  zip_int64_t write_failed() {
    zip_error_set(&error, ZIP_ER_WRITE, out.error());
    return -1;
  }

  zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE,
                                              ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_SEEK_WRITE,
                                              ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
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
        return out.clear() ? 0 : write_failed();
      case ZIP_SOURCE_WRITE:
        if (!out.write(data, static_cast<std::size_t>(len))) return write_failed();
        return static_cast<zip_int64_t>(len);
      case ZIP_SOURCE_SEEK_WRITE: {
        const zip_int64_t pos = zip_source_seek_compute_offset(out.position(), out.size(), data, len, &error);
        if (pos < 0) return -1;
        out.seek(static_cast<zip_uint64_t>(pos));
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE:
        return static_cast<zip_int64_t>(out.position());
      case ZIP_SOURCE_COMMIT_WRITE:
        // Nothing is read after this: libzip closes the archive.
        committed = true;
        in = {};
        read_pos = 0;
        return 0;
      case ZIP_SOURCE_ROLLBACK_WRITE:
        out.clear();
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

namespace {

// The main part's name, as the package relationships give it. Their parsed
// form is let go before the main part is read.
std::string main_part_name(zip_t* za, std::uint64_t& spent) {
  zip_uint64_t rels_index = 0;
  if (!find_entry(za, "_rels/.rels", rels_index)) {
    throw PackageError("不是有效的 Word 文档包（缺少 _rels/.rels）");
  }
  const auto rels =
      parse_small_xml(read_entry(za, rels_index, kMaxSmallPartSize, "_rels/.rels", false, spent), "_rels/.rels");
  for (auto rel : rels.document_element().children()) {
    if (local_name(rel) != "Relationship") continue;
    const std::string_view type = rel.attribute("Type").value();
    if (type == kOfficeDocumentRel || type == kOfficeDocumentRelStrict) {
      return part_name_from_target(rel.attribute("Target").value());
    }
  }
  return {};
}

// The content type that [Content_Types].xml gives the part `name`.
std::string content_type_of(zip_t* za, const std::string& name, std::uint64_t& spent) {
  zip_uint64_t types_index = 0;
  if (!find_entry(za, "[Content_Types].xml", types_index)) {
    throw PackageError("不是有效的 Word 文档包（缺少 [Content_Types].xml）");
  }
  const auto types =
      parse_small_xml(read_entry(za, types_index, kMaxSmallPartSize, "[Content_Types].xml", false, spent),
                      "[Content_Types].xml");
  const std::string part_uri = "/" + name;
  for (auto node : types.document_element().children()) {
    if (local_name(node) == "Override" && equals_ascii_ignore_case(node.attribute("PartName").value(), part_uri)) {
      return node.attribute("ContentType").value();
    }
  }
  const std::string ext = platform::extension(name);
  for (auto node : types.document_element().children()) {
    if (local_name(node) == "Default" && !ext.empty() &&
        equals_ascii_ignore_case(node.attribute("Extension").value(), std::string_view(ext).substr(1))) {
      return node.attribute("ContentType").value();
    }
  }
  return {};
}

}  // namespace

void Package::load() {
  Archive za(open_archive(bytes_, "不是有效的 Word 文档包（"));
  check_unique_names(za.get());
  check_entries_apart(za.get(), bytes_);

  // The parts are read in this order, and so are those of every copy: the
  // copy's main part is held to what the first two leave of the budget.
  std::uint64_t spent = 0;
  // The package relationships name the main part.
  const std::string main_name = main_part_name(za.get(), spent);
  if (main_name.empty()) throw PackageError("不是有效的 Word 文档包（找不到主文档部件）");

  // Only a document body is a template; a Word template or a macro-enabled
  // document under a .docx name is refused.
  const std::string content_type = content_type_of(za.get(), main_name, spent);
  if (content_type != kWordMainContentType) {
    throw PackageError("不是 Word 文档，主文档部件的内容类型为 '" + content_type + "'");
  }

  if (!find_entry(za.get(), main_name, main_index_)) {
    throw PackageError("不是有效的 Word 文档包（缺少主文档部件 " + main_name + "）");
  }
  main_name_ = zip_get_name(za.get(), main_index_, ZIP_FL_ENC_GUESS);
  parts_cost_ = spent;
  main_xml_ = read_entry(za.get(), main_index_, kMaxMainPartSize, main_name_, true, spent);
  main_part_bound_ = spent - parts_cost_;
}

namespace {

// Writes into `output` the package `bytes` with the entry `main_index`
// replaced by `main_xml`. `budget`: what the parts read before the main part
// leave of the memory bound to the main part's estimate.
void write_package(std::string_view bytes, zip_uint64_t main_index, std::uint64_t budget, std::string_view main_xml,
                   ArchiveOutput& output) {
  // A main part the reader would refuse is not written: every copy the
  // engine writes reads back.
  if (main_xml.size() > kMaxMainPartSize) {
    throw PackageError("填写后的主文档部件过大（" + std::to_string(main_xml.size()) + " 字节），不写入副本");
  }
  // The archive is opened for writing over a source that reads the template's
  // bytes and writes the new archive into `output`; libzip neither owns nor
  // frees either. libzip writes every unchanged entry with its compressed
  // bytes as they are. (Writing through a buffer source instead lets some
  // libzip versions share and free the caller's buffer.)
  ArchiveWriter writer(bytes, output);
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
  std::uint64_t compressed_size = 0;
  try {
    content = deflated_source(za, main_xml, compressed_size);
  } catch (const PackageError& e) {
    fail(e.what());
  }
  if (!content) fail(zip_strerror(za));
  // The estimate that reading the copy will make, from the same bytes.
  if (MemoryEstimate::exceeds(main_xml, compressed_size, budget)) {
    zip_source_free(content);
    zip_discard(za);
    throw filled_main_part_too_large();
  }
  if (zip_file_replace(za, main_index, content, 0) != 0) {
    zip_source_free(content);
    fail(zip_strerror(za));
  }
  if (zip_set_file_compression(za, main_index, ZIP_CM_DEFLATE, kMainPartDeflateLevel) != 0) {
    fail(zip_strerror(za));
  }
  if (zip_close(za) != 0) fail(zip_strerror(za));
  if (!writer.committed) throw PackageError("新文档包未能写完");
}

}  // namespace

PackageError filled_main_part_too_large() {
  return PackageError("填写后的主文档部件结构过于庞大" + memory_needed() + "，不写入副本");
}

void Package::write_with_main_part(std::string_view main_xml, platform::OutputFile& file) const {
  FileOutput output(file);
  write_package(bytes_, main_index_, main_part_budget(), main_xml, output);
}

std::string Package::bytes_with_main_part(std::string_view main_xml) const {
  StringOutput output(bytes_.size());
  write_package(bytes_, main_index_, main_part_budget(), main_xml, output);
  return output.take();
}

}  // namespace quernly::docx
