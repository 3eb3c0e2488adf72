#include "utils/docx/package.h"

#include <libdeflate.h>
#include <zip.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "platform/memory.h"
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

// A package whose archive is damaged, and why.
PackageError not_a_package(const std::string& reason) {
  return PackageError("不是有效的 Word 文档包（" + reason + "）");
}

// Why the archive's directory cannot be read: records that could each be
// the one the end of the archive names, or a directory that is damaged.
constexpr const char* kUnclearDirectory = "无法确定它的目录";
constexpr const char* kDamagedDirectory = "它的目录已损坏";

// The refusal of a part whose data is damaged, as read_entry words it.
PackageError damaged_part(std::string_view name, std::string_view reason) {
  return PackageError("无法读取文档包中的 " + std::string(name) + ": " + std::string(reason));
}
constexpr std::string_view kChecksumMismatch = "内容与校验和不符，文档包已损坏";
constexpr std::string_view kDamagedData = "压缩数据已损坏";
constexpr std::string_view kLongerThanDeclared = "内容比声明的长度长";
PackageError incomplete_part(std::string_view name) {
  return PackageError("文档包中的 " + std::string(name) + " 不完整");
}

// The main part is stored again with this deflate level: it keeps saving a
// large document fast, and Word documents still shrink about as much as at
// the default level. It is compressed with libdeflate (at this level faster
// than zlib and no larger) before the copy is written.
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

struct ArchiveCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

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
// does not match) the result is empty, and the entry is read again by
// libzip, whose error tells what is wrong with it.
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
  if (zip_stat_index(za, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) throw not_a_package(kUnclearDirectory);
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
  if (!f) throw failure(std::string(kDamagedData));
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
      // The data was found where read_directory placed it, whole and
      // unencrypted: what fails now is the data itself.
      const int code = zip_error_code_zip(zip_file_get_error(f));
      const std::string msg(code == ZIP_ER_CRC ? kChecksumMismatch : kDamagedData);
      zip_fclose(f);
      throw failure(msg);
    }
    if (!past_end) data.resize(got + static_cast<std::size_t>(n));
    if (n == 0) break;
    if (past_end) {
      zip_fclose(f);
      throw failure(std::string(kLongerThanDeclared));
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
  if (data.size() != size) throw incomplete_part(what);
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
    if (!name) throw not_a_package(kUnclearDirectory);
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

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint64_t kLocalHeaderSize = 30;
constexpr std::uint64_t kCentralHeaderSize = 46;
constexpr std::uint64_t kEndSize = 22;
constexpr std::uint64_t kZip64EndSize = 56;
constexpr std::uint64_t kLocatorSize = 20;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
// General-purpose flags: encrypted (traditionally or strongly), sizes and
// checksum in a data descriptor after the data, names in UTF-8.
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;

struct CentralDirectory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t entries = 0;
  std::uint64_t comment_at = 0;
  std::uint64_t comment_size = 0;
};

// The central directory that the end of the archive names. libzip looks for
// the end record in the archive's last 64 KB and may choose among several;
// a package where more than one record there could name a directory is
// refused, so the directory found here is the one libzip reads. When no
// record names one, the refusal tells what is missing: a file cut short
// (its end, with the end record, is gone), an end record that is damaged,
// or a directory that does not stand where the end record places it.

CentralDirectory find_central_directory(std::string_view bytes) {
  constexpr std::uint64_t kSearched = 0xFFFF + kEndSize + kLocatorSize;
  const std::uint64_t size = bytes.size();
  const bool starts_as_zip = size >= 4 && field(bytes, 0, 4) == kLocalSignature;
  std::optional<CentralDirectory> found;
  bool end_record_seen = false;
  bool end_record_damaged = false;
  constexpr std::string_view kEndMark("PK\x05\x06", 4);
  for (std::uint64_t at = size < kEndSize ? std::string_view::npos
                                          : bytes.find(kEndMark, size > kSearched ? size - kSearched : 0);
       at != std::string_view::npos && at + kEndSize <= size; at = bytes.find(kEndMark, at + 1)) {
    end_record_seen = true;
    CentralDirectory cd{field(bytes, at + 16, 4), field(bytes, at + 12, 4), field(bytes, at + 10, 2), at + kEndSize,
                        field(bytes, at + 20, 2)};
    // A package is one file: its directory is on the record's own disk and
    // holds as many entries there as in all.
    const bool one_disk = field(bytes, at + 4, 2) == 0 && field(bytes, at + 6, 2) == 0 &&
                          field(bytes, at + 8, 2) == field(bytes, at + 10, 2);
    bool names_one = false;
    if (at >= kLocatorSize && field(bytes, at - kLocatorSize, 4) == kZip64LocatorSignature) {
      // ZIP64: the locator names the ZIP64 end record, which names the directory.
      const std::uint64_t record = field(bytes, at - kLocatorSize + 8, 8);
      names_one = true;
      if (record > size || size - record < kZip64EndSize || field(bytes, record, 4) != kZip64EndSignature) {
        throw not_a_package(kUnclearDirectory);
      }
      cd.offset = field(bytes, record + 48, 8);
      cd.size = field(bytes, record + 40, 8);
      cd.entries = field(bytes, record + 32, 8);
    }
    // A directory lies before its end record and starts with a central header.
    const bool fits = cd.offset <= at && cd.size <= at - cd.offset;
    names_one =
        names_one ||
        (fits && (cd.entries == 0 || (cd.offset + 4 <= size && field(bytes, cd.offset, 4) == kCentralSignature)));
    if (!names_one) {
      end_record_damaged = end_record_damaged || !one_disk;
      continue;
    }
    if (found) throw not_a_package(kUnclearDirectory);
    if (!one_disk) throw not_a_package("目录的结尾记录已损坏");
    if (!fits) throw not_a_package(kDamagedDirectory);
    found = cd;
  }
  if (found) return *found;
  if (!end_record_seen) {
    if (starts_as_zip) throw PackageError("文档包不完整，文件可能已被截断（找不到目录的结尾记录）");
    throw not_a_package("不是 ZIP 格式的文件");
  }
  if (end_record_damaged) throw not_a_package("目录的结尾记录已损坏");
  throw not_a_package(kDamagedDirectory);
}

// A part's name as a message shows it: its bytes when they are UTF-8, with
// '?' for any that are not.
std::string shown_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    const auto c = static_cast<unsigned char>(name[i]);
    const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool valid = length > 0 && i + length <= name.size() && (length == 1 || c >= 0xC2);
    for (std::size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(name[i + k]) >> 6) == 0x2;
    if (!valid) {
      out += '?';
      ++i;
      continue;
    }
    out.append(name.substr(i, length));
    i += length;
  }
  return out;
}

// The ZIP64 values of an extra field, for those of `values` whose 32-bit
// field holds all ones, in that order. False when the field lacks one.
bool read_zip64_values(std::string_view bytes, std::uint64_t at, std::uint64_t size,
                       std::initializer_list<std::uint64_t*> values) {
  for (std::uint64_t e = at, end = at + size; end - e >= 4;) {
    const std::uint64_t id = field(bytes, e, 2);
    const std::uint64_t length = field(bytes, e + 2, 2);
    if (end - e - 4 < length) break;
    if (id == kZip64ExtraId) {
      std::uint64_t v = e + 4;
      const std::uint64_t v_end = v + length;
      for (std::uint64_t* value : values) {
        if (*value != 0xFFFFFFFF) continue;
        if (v_end - v < 8) return false;
        *value = field(bytes, v, 8);
        v += 8;
      }
      return true;
    }
    e += 4 + length;
  }
  for (std::uint64_t* value : values) {
    if (*value == 0xFFFFFFFF) return false;
  }
  return true;
}

// Reads the central directory and every entry's local header, and checks
// what can be checked without the entries' data:
// - the directory's records stand where the end record places them and fill
//   it exactly;
// - each entry's local header stands where its record places it, and its
//   data after it, before the directory; the entries' data lie apart. libzip
//   does not see to it: entries of a crafted package can share their data,
//   and a copy would hold that data once per entry, so that a package of a
//   few hundred KB is copied into gigabytes;
// - the local header agrees with the record on the name and the method, and
//   on the sizes and checksum where it holds them (an entry streamed with a
//   data descriptor has zeros there); the extra fields may differ, as ZIP64
//   writers often put one in the local header alone;
// - no entry is encrypted, and each is stored or deflated.
std::vector<ZipEntry> read_directory(std::string_view bytes, CentralDirectory& cd) {
  cd = find_central_directory(bytes);
  std::vector<ZipEntry> entries;
  // Each record takes at least 46 bytes, so a count the directory cannot
  // hold is not reserved.
  if (cd.entries > cd.size / kCentralHeaderSize) throw not_a_package(kDamagedDirectory);
  entries.reserve(static_cast<std::size_t>(cd.entries));
  std::uint64_t at = cd.offset;
  const std::uint64_t directory_end = cd.offset + cd.size;
  for (std::uint64_t index = 0; index < cd.entries; ++index) {
    if (directory_end - at < kCentralHeaderSize || field(bytes, at, 4) != kCentralSignature) {
      throw not_a_package(kDamagedDirectory);
    }
    ZipEntry e;
    e.made_by = static_cast<std::uint16_t>(field(bytes, at + 4, 2));
    e.flags = static_cast<std::uint16_t>(field(bytes, at + 8, 2));
    e.method = static_cast<std::uint16_t>(field(bytes, at + 10, 2));
    e.time = static_cast<std::uint16_t>(field(bytes, at + 12, 2));
    e.date = static_cast<std::uint16_t>(field(bytes, at + 14, 2));
    e.crc = static_cast<std::uint32_t>(field(bytes, at + 16, 4));
    e.compressed_size = field(bytes, at + 20, 4);
    e.size = field(bytes, at + 24, 4);
    e.name_size = field(bytes, at + 28, 2);
    e.extra_size = field(bytes, at + 30, 2);
    e.comment_size = field(bytes, at + 32, 2);
    std::uint64_t disk = field(bytes, at + 34, 2);
    e.internal_attributes = static_cast<std::uint16_t>(field(bytes, at + 36, 2));
    e.external_attributes = static_cast<std::uint32_t>(field(bytes, at + 38, 4));
    e.local_header = field(bytes, at + 42, 4);
    e.name_at = at + kCentralHeaderSize;
    e.extra_at = e.name_at + e.name_size;
    e.comment_at = e.extra_at + e.extra_size;
    const std::uint64_t record = kCentralHeaderSize + e.name_size + e.extra_size + e.comment_size;
    if (directory_end - at < record) throw not_a_package(kDamagedDirectory);
    if (disk == 0xFFFF) disk = 0;  // its ZIP64 value, if any, is not needed
    if (disk != 0 ||
        !read_zip64_values(bytes, e.extra_at, e.extra_size, {&e.size, &e.compressed_size, &e.local_header})) {
      throw not_a_package("部件 " + shown_name(bytes.substr(e.name_at, e.name_size)) + " 的目录记录已损坏");
    }
    entries.push_back(e);
    at += record;
  }
  if (at != directory_end) throw not_a_package(kDamagedDirectory);

  auto name_of = [&](const ZipEntry& e) { return shown_name(bytes.substr(e.name_at, e.name_size)); };
  struct Span {
    std::uint64_t start, end;
    std::size_t index;
  };
  std::vector<Span> spans;
  spans.reserve(entries.size());
  // The first entry, in directory order, whose header and data do not stand
  // whole before the directory where the directory places them.
  struct Misplaced {
    std::size_t index;
    bool no_header;  // inside the file, but no local header there
  };
  std::optional<Misplaced> misplaced;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    ZipEntry& e = entries[index];
    const std::uint64_t local = e.local_header;
    // The local header, then the compressed data, before the directory.
    const bool header_in_file = local <= cd.offset && cd.offset - local >= kLocalHeaderSize;
    const bool header_found = header_in_file && field(bytes, local, 4) == kLocalSignature;
    if (header_found) {
      e.data = local + kLocalHeaderSize + field(bytes, local + 26, 2) + field(bytes, local + 28, 2);
      if (e.data <= cd.offset && cd.offset - e.data >= e.compressed_size) {
        spans.push_back({local, e.data + e.compressed_size, index});
        continue;
      }
    }
    if (!misplaced) misplaced = Misplaced{index, header_in_file && !header_found};
  }
  auto overlap = [&](std::size_t a, std::size_t b) {
    return not_a_package("部件 " + name_of(entries[a]) + " 与 " + name_of(entries[b]) + " 的数据重叠");
  };
  if (misplaced) {
    // An entry placed inside another entry's data shares those bytes: what
    // stands there is that entry's data, not a header of its own, or a
    // header whose sizes run on past the other's.
    const std::uint64_t local = entries[misplaced->index].local_header;
    for (const Span& span : spans) {
      if (span.start <= local && local < span.end) throw overlap(span.index, misplaced->index);
    }
    const std::string name = name_of(entries[misplaced->index]);
    if (misplaced->no_header) throw not_a_package("部件 " + name + " 的文件头缺失");
    throw not_a_package("部件 " + name + " 的数据超出了文件的范围");
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.start != b.start ? a.start < b.start : a.index < b.index; });
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].start < spans[i - 1].end) throw overlap(spans[i - 1].index, spans[i].index);
  }

  for (const ZipEntry& e : entries) {
    const std::uint64_t local = e.local_header;
    const auto local_flags = static_cast<std::uint16_t>(field(bytes, local + 6, 2));
    if (((e.flags | local_flags) & (kFlagEncrypted | kFlagStrongEncryption)) != 0) {
      throw PackageError("文档包中的部件 " + name_of(e) + " 已加密，无法读取");
    }
    if (e.method != kMethodStored && e.method != kMethodDeflated) {
      throw PackageError("文档包中的部件 " + name_of(e) + " 使用了本程序无法读取的压缩方式（" +
                         std::to_string(e.method) + "）");
    }
    const std::uint64_t local_name_size = field(bytes, local + 26, 2);
    const std::uint64_t local_extra_size = field(bytes, local + 28, 2);
    bool agrees = local_name_size == e.name_size &&
                  bytes.substr(local + kLocalHeaderSize, e.name_size) == bytes.substr(e.name_at, e.name_size) &&
                  field(bytes, local + 8, 2) == e.method;
    std::uint64_t crc = field(bytes, local + 14, 4);
    std::uint64_t compressed = field(bytes, local + 18, 4);
    std::uint64_t size = field(bytes, local + 22, 4);
    // A local ZIP64 field holds both sizes; a value without one stays as
    // written and must then match as it is.
    if (size == 0xFFFFFFFF || compressed == 0xFFFFFFFF) {
      std::uint64_t local_size = 0xFFFFFFFF;
      std::uint64_t local_compressed = 0xFFFFFFFF;
      if (read_zip64_values(bytes, local + kLocalHeaderSize + local_name_size, local_extra_size,
                            {&local_size, &local_compressed})) {
        size = local_size;
        compressed = local_compressed;
      }
    }
    // With a data descriptor the local header may leave the values at zero.
    const bool streamed = (local_flags & kFlagDataDescriptor) != 0;
    auto same = [&](std::uint64_t local_value, std::uint64_t value) {
      return local_value == value || (streamed && local_value == 0);
    };
    agrees = agrees && same(crc, e.crc) && same(compressed, e.compressed_size) && same(size, e.size);
    if (!agrees) throw not_a_package("部件 " + name_of(e) + " 的文件头与目录记录不一致");
  }
  return entries;
}

// Parts up to this size are inflated in one go into a buffer of their size
// (libdeflate); a larger one is inflated through libzip in chunks, so that
// the check never holds more than this of a part.
constexpr std::uint64_t kCheckedWhole = 16ull << 20;
constexpr std::size_t kCheckChunk = std::size_t(1) << 20;

// Where the check inflates parts: kept by each thread between templates up
// to kKeptCheckBuffer, so that templates of ordinary parts take no new
// memory for it; a larger one is given back after the template.
constexpr std::size_t kKeptCheckBuffer = std::size_t(4) << 20;
struct CheckBuffer {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  void trim() {
    if (size <= kKeptCheckBuffer) return;
    data.reset();
    size = 0;
  }
};
CheckBuffer& check_buffer() {
  thread_local CheckBuffer buffer;
  return buffer;
}

// Deflated parts checked before in this process, kept by their stored bytes.
// The templates of a folder share many of their parts (styles, theme, fonts,
// a letterhead's pictures) byte for byte, and the window checks each template
// when it scans the folder and again when it fills it. Stored bytes that
// inflated once to a size and checksum inflate the same way again, so a part
// whose stored bytes, size and checksum equal those of a part checked before
// is not inflated again. The bytes themselves are compared, not a digest of
// them. Only parts that inflate to several times their stored size are kept
// (for the others, inflating costs about what comparing does), up to
// kCheckedBytes of stored bytes in all, the oldest given up first.
class CheckedParts {
 public:
  bool contains(const ZipEntry& e, std::string_view stored) {
    if (!worth_keeping(e, stored)) return false;
    const std::lock_guard lock(mutex_);
    const auto it = parts_.find(key(e, stored));
    return it != parts_.end() && it->second == stored;
  }

  void add(const ZipEntry& e, std::string_view stored) {
    if (!worth_keeping(e, stored)) return;
    const std::lock_guard lock(mutex_);
    const Key k = key(e, stored);
    if (parts_.count(k) != 0) return;
    while (kept_ + stored.size() > kCheckedBytes && !order_.empty()) {
      const auto oldest = parts_.find(order_.front());
      kept_ -= oldest->second.size();
      parts_.erase(oldest);
      order_.pop_front();
    }
    parts_.emplace(k, std::string(stored));
    order_.push_back(k);
    kept_ += stored.size();
  }

 private:
  static constexpr std::size_t kCheckedPart = std::size_t(256) << 10;
  static constexpr std::size_t kCheckedBytes = std::size_t(4) << 20;
  static constexpr std::uint64_t kWorthKeeping = std::uint64_t(8) << 10;
  static bool worth_keeping(const ZipEntry& e, std::string_view stored) {
    return e.method == kMethodDeflated && stored.size() <= kCheckedPart && e.size >= kWorthKeeping &&
           e.size / 4 >= stored.size();
  }
  using Key = std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>;
  static Key key(const ZipEntry& e, std::string_view stored) { return {e.crc, e.size, stored.size()}; }

  std::mutex mutex_;
  std::map<Key, std::string> parts_;
  std::deque<Key> order_;
  std::size_t kept_ = 0;
};

CheckedParts& checked_parts() {
  static CheckedParts parts;
  return parts;
}

// Checks that entry `index` inflates with its method to exactly its size and
// matches its checksum, as reading it would; the part is not kept.
void check_entry_data(zip_t* za, std::string_view bytes, const ZipEntry& e, zip_uint64_t index,
                      std::unique_ptr<char[]>& buffer, std::size_t& buffer_size) {
  const std::string name = shown_name(bytes.substr(e.name_at, e.name_size));
  const std::string_view stored = bytes.substr(e.data, e.compressed_size);
  if (e.method == kMethodStored) {
    if (e.compressed_size < e.size) throw incomplete_part(name);
    if (e.compressed_size > e.size) throw damaged_part(name, kLongerThanDeclared);
    if (libdeflate_crc32(0, stored.data(), stored.size()) != e.crc) throw damaged_part(name, kChecksumMismatch);
    return;
  }
  // Deflate shrinks data to about 1/1032 at best: a size the data cannot
  // reach is not inflated.
  if (e.size / 1032 > e.compressed_size + 1) throw incomplete_part(name);
  if (checked_parts().contains(e, stored)) return;
  if (e.size <= kCheckedWhole) {
    libdeflate_decompressor* decompressor = part_decompressor();
    if (!decompressor) throw PackageError("无法分配解压器");
    // One byte more than the size, so that content longer than declared shows.
    const auto room = static_cast<std::size_t>(e.size) + 1;
    if (buffer_size < room) {
      buffer.reset(new char[room]);
      platform::prefer_large_pages(buffer.get(), room);
      buffer_size = room;
    }
    std::size_t produced = 0;
    const libdeflate_result result =
        libdeflate_deflate_decompress(decompressor, stored.data(), stored.size(), buffer.get(), room, &produced);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE) throw damaged_part(name, kLongerThanDeclared);
    if (result != LIBDEFLATE_SUCCESS) throw damaged_part(name, kDamagedData);
    if (produced > e.size) throw damaged_part(name, kLongerThanDeclared);
    if (produced < e.size) throw incomplete_part(name);
    if (libdeflate_crc32(0, buffer.get(), produced) != e.crc) throw damaged_part(name, kChecksumMismatch);
    checked_parts().add(e, stored);
    return;
  }
  // A large part, chunk by chunk. libzip reads the same data (read_directory
  // found its entries where libzip does) and checks its checksum at the end;
  // the checksum is also taken here, so that it is not left to libzip alone.
  zip_file_t* f = zip_fopen_index(za, index, 0);
  if (!f) throw damaged_part(name, kDamagedData);
  if (buffer_size < kCheckChunk) {
    buffer.reset(new char[kCheckChunk]);
    buffer_size = kCheckChunk;
  }
  std::uint64_t total = 0;
  std::uint32_t crc = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(f, buffer.get(), kCheckChunk);
    if (n < 0) {
      const int code = zip_error_code_zip(zip_file_get_error(f));
      zip_fclose(f);
      throw damaged_part(name, code == ZIP_ER_CRC ? kChecksumMismatch : kDamagedData);
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > e.size) {
      zip_fclose(f);
      throw damaged_part(name, kLongerThanDeclared);
    }
    crc = libdeflate_crc32(crc, buffer.get(), static_cast<std::size_t>(n));
  }
  zip_fclose(f);
  if (total < e.size) throw incomplete_part(name);
  if (crc != e.crc) throw damaged_part(name, kChecksumMismatch);
  checked_parts().add(e, stored);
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
// read_directory has checked the archive before, so libzip refusing it is
// told as a directory that cannot be read.
zip_t* open_archive(const std::string& bytes) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* za = source ? zip_open_from_source(source, ZIP_RDONLY, &err) : nullptr;
  if (!za) {
    if (source) zip_source_free(source);
    zip_error_fini(&err);
    throw not_a_package(kDamagedDirectory);
  }
  zip_error_fini(&err);
  return za;
}

// Where a new archive goes: bytes written one after another.
class ArchiveOutput {
 public:
  virtual ~ArchiveOutput() = default;
  virtual bool write(std::string_view data) = 0;
  virtual std::uint64_t position() const = 0;
};

// A new archive held in memory.
class StringOutput final : public ArchiveOutput {
 public:
  explicit StringOutput(std::size_t expected) { out_.reserve(expected); }
  bool write(std::string_view data) override {
    out_.append(data);
    return true;
  }
  std::uint64_t position() const override { return out_.size(); }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// A new archive written into a file as it is made. A failed write is told
// by write_file_atomic with the system's reason.
class FileOutput final : public ArchiveOutput {
 public:
  explicit FileOutput(platform::OutputFile& file) : file_(file) {}
  bool write(std::string_view data) override { return file_.write(data.data(), data.size()); }
  std::uint64_t position() const override { return file_.position(); }

 private:
  platform::OutputFile& file_;
};

void put(std::string& out, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// One entry as the copy holds it.
struct WrittenEntry {
  const ZipEntry* entry;
  std::uint16_t method;
  std::uint32_t crc;
  std::uint64_t size;
  std::uint64_t compressed_size;
  std::uint64_t local_header;
};

constexpr std::uint64_t kNeeds64 = 0xFFFFFFFF;

// Version needed to extract: 2.0 (deflate, folders), 4.5 with ZIP64 fields.
std::uint16_t version_needed(bool zip64) { return zip64 ? 45 : 20; }

// The copy's local header of `w`: from the checked values, without a data
// descriptor, and with an extra field only for ZIP64 sizes.
std::string local_header(std::string_view bytes, const WrittenEntry& w) {
  const ZipEntry& e = *w.entry;
  const bool zip64 = w.size >= kNeeds64 || w.compressed_size >= kNeeds64;
  std::string h;
  h.reserve(kLocalHeaderSize + e.name_size + 20);
  put(h, kLocalSignature, 4);
  put(h, version_needed(zip64), 2);
  put(h, e.flags & kFlagUtf8, 2);
  put(h, w.method, 2);
  put(h, e.time, 2);
  put(h, e.date, 2);
  put(h, w.crc, 4);
  put(h, zip64 ? kNeeds64 : w.compressed_size, 4);
  put(h, zip64 ? kNeeds64 : w.size, 4);
  put(h, e.name_size, 2);
  put(h, zip64 ? 20 : 0, 2);
  h.append(bytes.substr(e.name_at, e.name_size));
  if (zip64) {
    put(h, kZip64ExtraId, 2);
    put(h, 16, 2);
    put(h, w.size, 8);
    put(h, w.compressed_size, 8);
  }
  return h;
}

// The template's extra fields of a central record other than its ZIP64
// field, which the copy writes afresh; none when the field is malformed.
std::string_view kept_extra(std::string_view bytes, const ZipEntry& e, std::string& out) {
  out.clear();
  for (std::uint64_t at = e.extra_at, end = e.extra_at + e.extra_size; at < end;) {
    if (end - at < 4 || end - at - 4 < field(bytes, at + 2, 2)) {
      out.clear();
      break;
    }
    const std::uint64_t length = 4 + field(bytes, at + 2, 2);
    if (field(bytes, at, 2) != kZip64ExtraId) out.append(bytes.substr(at, length));
    at += length;
  }
  return out;
}

// The copy's central directory record of `w`.
void central_record(std::string_view bytes, const WrittenEntry& w, std::string& out, std::string& scratch) {
  const ZipEntry& e = *w.entry;
  std::string zip64;
  if (w.size >= kNeeds64) put(zip64, w.size, 8);
  if (w.compressed_size >= kNeeds64) put(zip64, w.compressed_size, 8);
  if (w.local_header >= kNeeds64) put(zip64, w.local_header, 8);
  std::string_view extra = kept_extra(bytes, e, scratch);
  if (!zip64.empty() && extra.size() + zip64.size() + 4 > 0xFFFF) extra = {};
  const std::uint64_t extra_size = extra.size() + (zip64.empty() ? 0 : 4 + zip64.size());
  put(out, kCentralSignature, 4);
  put(out, e.made_by, 2);
  put(out, version_needed(!zip64.empty()), 2);
  put(out, e.flags & kFlagUtf8, 2);
  put(out, w.method, 2);
  put(out, e.time, 2);
  put(out, e.date, 2);
  put(out, w.crc, 4);
  put(out, std::min(w.compressed_size, kNeeds64), 4);
  put(out, std::min(w.size, kNeeds64), 4);
  put(out, e.name_size, 2);
  put(out, extra_size, 2);
  put(out, e.comment_size, 2);
  put(out, 0, 2);  // disk number
  put(out, e.internal_attributes, 2);
  put(out, e.external_attributes, 4);
  put(out, std::min(w.local_header, kNeeds64), 4);
  out.append(bytes.substr(e.name_at, e.name_size));
  if (!zip64.empty()) {
    put(out, kZip64ExtraId, 2);
    put(out, zip64.size(), 2);
    out.append(zip64);
  }
  out.append(extra);
  out.append(bytes.substr(e.comment_at, e.comment_size));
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
  // The archive's structure first, in the program's own terms; libzip then
  // reads the same directory.
  CentralDirectory cd;
  entries_ = read_directory(bytes_, cd);
  comment_at_ = cd.comment_at;
  comment_size_ = cd.comment_size;
  Archive za(open_archive(bytes_));
  // libzip must see the entries read_directory found: as many, and entry by
  // entry the same compressed size.
  if (static_cast<std::uint64_t>(zip_get_num_entries(za.get(), 0)) != entries_.size()) {
    throw not_a_package(kUnclearDirectory);
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_COMP_SIZE) ||
        st.comp_size != entries_[i].compressed_size) {
      throw not_a_package(kUnclearDirectory);
    }
  }
  check_unique_names(za.get());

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

  // Every other part is copied into a filled copy as it is stored: its data
  // is checked here, before the main part is read, so that counting refuses
  // what filling would. The parts read above were checked as they were read.
  {
    zip_uint64_t rels_index = 0;
    zip_uint64_t types_index = 0;
    find_entry(za.get(), "_rels/.rels", rels_index);
    find_entry(za.get(), "[Content_Types].xml", types_index);
    CheckBuffer& buffer = check_buffer();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (i == main_index_ || i == rels_index || i == types_index) continue;
      check_entry_data(za.get(), bytes_, entries_[i], i, buffer.data, buffer.size);
    }
    buffer.trim();
  }
  parts_cost_ = spent;
  main_xml_ = read_entry(za.get(), main_index_, kMaxMainPartSize, main_name_, true, spent);
  main_part_bound_ = spent - parts_cost_;
}

namespace {

// Writes into `output` the package `bytes` (whose checked entries are
// `entries`) with the entry `main_index` replaced by `main_xml`. `budget`:
// what the parts read before the main part leave of the memory bound to the
// main part's estimate. The entries go in directory order, each other than
// the main part with its compressed bytes as they are; every header is
// written from the checked values.
void write_package(std::string_view bytes, const std::vector<ZipEntry>& entries, std::uint64_t comment_at,
                   std::uint64_t comment_size, std::size_t main_index, std::uint64_t budget, std::string_view main_xml,
                   ArchiveOutput& output) {
  // A main part the reader would refuse is not written: every copy the
  // engine writes reads back.
  if (main_xml.size() > kMaxMainPartSize) {
    throw PackageError("填写后的主文档部件过大（" + std::to_string(main_xml.size()) + " 字节），不写入副本");
  }
  libdeflate_compressor* compressor = main_part_compressor();
  const std::size_t bound = libdeflate_deflate_compress_bound(compressor, main_xml.size());
  const std::unique_ptr<char[]> deflated(new char[bound]);
  const std::size_t deflated_size =
      libdeflate_deflate_compress(compressor, main_xml.data(), main_xml.size(), deflated.get(), bound);
  if (deflated_size == 0) throw PackageError("压缩主文档部件失败");
  // The estimate that reading the copy will make, from the same bytes.
  if (MemoryEstimate::exceeds(main_xml, deflated_size, budget)) throw filled_main_part_too_large();
  const auto main_crc = static_cast<std::uint32_t>(libdeflate_crc32(0, main_xml.data(), main_xml.size()));

  auto write = [&](std::string_view data) {
    if (!output.write(data)) throw PackageError("新文档包未能写完");
  };
  std::vector<WrittenEntry> written;
  written.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& e = entries[i];
    WrittenEntry w{&e, e.method, e.crc, e.size, e.compressed_size, output.position()};
    std::string_view data = bytes.substr(e.data, e.compressed_size);
    if (i == main_index) {
      w.method = kMethodDeflated;
      w.crc = main_crc;
      w.size = main_xml.size();
      w.compressed_size = deflated_size;
      data = std::string_view(deflated.get(), deflated_size);
    }
    write(local_header(bytes, w));
    write(data);
    written.push_back(w);
  }
  const std::uint64_t directory_offset = output.position();
  std::string directory;
  std::string scratch;
  for (const WrittenEntry& w : written) {
    central_record(bytes, w, directory, scratch);
    // The directory goes out in pieces of about 1 MB.
    if (directory.size() >= kCheckChunk) {
      write(directory);
      directory.clear();
    }
  }
  write(directory);
  const std::uint64_t directory_end = output.position();
  const std::uint64_t directory_size = directory_end - directory_offset;
  std::string end;
  const bool zip64 = written.size() >= 0xFFFF || directory_offset >= kNeeds64 || directory_size >= kNeeds64;
  if (zip64) {
    put(end, kZip64EndSignature, 4);
    put(end, kZip64EndSize - 12, 8);
    put(end, 45, 2);  // version made by
    put(end, 45, 2);  // version needed
    put(end, 0, 4);   // this disk
    put(end, 0, 4);   // the directory's disk
    put(end, written.size(), 8);
    put(end, written.size(), 8);
    put(end, directory_size, 8);
    put(end, directory_offset, 8);
    put(end, kZip64LocatorSignature, 4);
    put(end, 0, 4);
    put(end, directory_end, 8);
    put(end, 1, 4);  // disks in all
  }
  put(end, kEndSignature, 4);
  put(end, 0, 2);
  put(end, 0, 2);
  put(end, std::min<std::uint64_t>(written.size(), 0xFFFF), 2);
  put(end, std::min<std::uint64_t>(written.size(), 0xFFFF), 2);
  put(end, std::min(directory_size, kNeeds64), 4);
  put(end, std::min(directory_offset, kNeeds64), 4);
  put(end, comment_size, 2);
  end.append(bytes.substr(comment_at, comment_size));
  write(end);
}

}  // namespace

PackageError filled_main_part_too_large() {
  return PackageError("填写后的主文档部件结构过于庞大" + memory_needed() + "，不写入副本");
}

void Package::write_with_main_part(std::string_view main_xml, platform::OutputFile& file) const {
  FileOutput output(file);
  write_package(bytes_, entries_, comment_at_, comment_size_, static_cast<std::size_t>(main_index_), main_part_budget(),
                main_xml, output);
}

std::string Package::bytes_with_main_part(std::string_view main_xml) const {
  StringOutput output(bytes_.size());
  write_package(bytes_, entries_, comment_at_, comment_size_, static_cast<std::size_t>(main_index_), main_part_budget(),
                main_xml, output);
  return output.take();
}

}  // namespace quernly::docx
