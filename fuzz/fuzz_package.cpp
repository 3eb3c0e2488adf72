// libFuzzer harness of the .docx package layer: reads a package from the
// fuzzer's bytes, counts its markers and fills it through the engine's own
// entry points, as the command line and the window do with a template file.
// A package that the engine writes must read back with the main part it was
// given. Built only with -DQUERNLY_BUILD_FUZZ=ON (see README).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "utils/document_processor.h"
#include "utils/docx/package.h"

namespace {

// A scratch folder of this process, in memory when /dev/shm exists.
const std::string& scratch_dir() {
  static const std::string dir = [] {
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "quernly-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }();
  return dir;
}

void round_trip(const std::string& bytes) {
  using quernly::docx::Package;
  using quernly::docx::PackageError;
  std::string main_xml;
  std::string written;
  try {
    auto package = Package::from_bytes(bytes);
    main_xml = package.take_main_part();
    // A changed main part, so that the part is written anew.
    main_xml += "<!-- filled -->";
    written = package.bytes_with_main_part(main_xml);
  } catch (const PackageError&) {
    return;  // refused: fine
  }
  // What the engine wrote must read back, with the main part it was given.
  try {
    auto again = Package::from_bytes(written);
    if (again.take_main_part() != main_xml) {
      std::fprintf(stderr, "written package reads back with another main part\n");
      std::abort();
    }
  } catch (const PackageError& e) {
    std::fprintf(stderr, "written package cannot be read back: %s\n", e.what());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  round_trip(bytes);

  const std::string path = scratch_dir() + "/t.docx";
  const std::string out = scratch_dir() + "/out.docx";
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  quernly::FieldValues values;
  try {
    for (const auto& [name, count] : quernly::get_marker_counts(path)) {
      if (values.size() < 8) values.insert_or_assign(name, "值\t" + std::to_string(count) + "\n");
    }
  } catch (const quernly::EngineError&) {
  }
  values.insert_or_assign("甲方", "东方贸易");
  try {
    quernly::replace_markers(path, values, out);
    // The filled copy is a template the engine can read again.
    quernly::get_marker_counts(out);
  } catch (const quernly::EngineError& e) {
    if (std::filesystem::exists(out) && std::string(e.what()).rfind("读取文档失败: ", 0) == 0) {
      std::fprintf(stderr, "filled copy cannot be read: %s\n", e.what());
      std::abort();
    }
  }
  std::filesystem::remove(out);
  return 0;
}
