#pragma once
// A .docx package held in memory: the zip archive's bytes and its main
// document part. Saving writes every entry other than the main part back
// with its compressed bytes unchanged.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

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
  std::string main_name_;
  std::uint64_t main_index_ = 0;
  // The memory estimate of the parts read before the main part.
  std::uint64_t parts_cost_ = 0;
  std::uint64_t main_part_bound_ = 0;
  std::string main_xml_;
};

}  // namespace quernly::docx
