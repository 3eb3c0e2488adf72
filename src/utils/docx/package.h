#pragma once
// A .docx package held in memory: the zip archive's bytes and its main
// document part. Every entry is checked as the package is read (its headers
// agree, its data inflates to its size and checksum), so that counting and
// filling take or refuse a package alike. Saving writes every entry other
// than the main part back with its compressed bytes unchanged, under headers
// written from the checked values.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quernly::platform {
class OutputFile;
}

namespace quernly::docx {

// A package that cannot be read or written. The message is shown to users
// after "读取文档失败: " or "处理文档失败: ".
class PackageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Largest uncompressed size of the main part that is read (a crafted package
// must not exhaust memory), and of the small package parts that locate it.
inline constexpr std::uint64_t kMaxMainPartSize = 256ull << 20;
inline constexpr std::uint64_t kMaxSmallPartSize = 16ull << 20;
// Largest memory that the parts a template is read by may take: the package
// relationships, the content types, and the main part read and filled. Each
// is estimated from its markup as it is inflated, before it is parsed
// (MemoryEstimate), since the parsed form is many times the size of the XML;
// the three estimates together must stay within it, or the package is
// refused. A main part that a fill makes is estimated the same way and not
// written when reading the copy would refuse it.
inline constexpr std::uint64_t kMaxMainPartMemory = 512ull << 20;

// The refusal of a copy whose main part reading it back would refuse as too
// large to parse (its estimate passes what the other parts leave of
// kMaxMainPartMemory).
PackageError filled_main_part_too_large();

// One entry of the package's zip archive as checked when it was read: the
// values its central directory record and its local header agree on, and
// where its name, fields and data stand in the package's bytes.
struct ZipEntry {
  std::uint16_t made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint16_t internal_attributes = 0;
  std::uint32_t external_attributes = 0;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;             // uncompressed
  std::uint64_t compressed_size = 0;  // as stored
  std::uint64_t local_header = 0;
  std::uint64_t data = 0;  // where its stored data starts
  std::uint64_t name_at = 0, name_size = 0;
  std::uint64_t extra_at = 0, extra_size = 0;  // the central directory's extra field
  std::uint64_t comment_at = 0, comment_size = 0;
};

class Package {
 public:
  // Reads the package at `path` into memory and lets go of the file.
  static Package open(const std::string& path);
  // Reads a package from its bytes.
  static Package from_bytes(std::string bytes);

  // Hands the main part's XML, as stored, over to the caller (once).
  std::string take_main_part() { return std::move(main_xml_); }

  // What of kMaxMainPartMemory the parts read before the main part leave to
  // it: the most that the estimate of a copy's main part may be.
  std::uint64_t main_part_budget() const { return kMaxMainPartMemory - parts_cost_; }

  // An upper bound of the memory estimate of the main part as stored (at
  // most main_part_budget), found when it was read.
  std::uint64_t main_part_bound() const { return main_part_bound_; }

  // Writes into `file`, as it is made, a package equal to this one except
  // that its main part holds `main_xml`. Refuses (PackageError) a main part
  // that reading the package back would refuse.
  void write_with_main_part(std::string_view main_xml, platform::OutputFile& file) const;
  // The same package, held in memory.
  std::string bytes_with_main_part(std::string_view main_xml) const;

 private:
  Package() = default;
  void load();

  std::string bytes_;
  // The archive's entries in central directory order, and where the
  // archive's comment stands.
  std::vector<ZipEntry> entries_;
  std::uint64_t comment_at_ = 0, comment_size_ = 0;
  std::string main_name_;
  std::uint64_t main_index_ = 0;
  // The memory estimate of the parts read before the main part.
  std::uint64_t parts_cost_ = 0;
  std::uint64_t main_part_bound_ = 0;
  std::string main_xml_;
};

}  // namespace quernly::docx
