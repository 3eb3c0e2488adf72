// libFuzzer harness of the .docx package layer and of the fill: reads a
// package from the fuzzer's bytes, counts its markers and fills it through
// the engine's own entry points, as the command line and the window do with
// a template file. A package that the engine writes must read back with the
// main part it was given.
//
// The fill's entries come from the fuzzer's bytes too: names of the
// template's markers and made-up ones (with braces, tabs and line feeds),
// values that bring in other entries' markers or halves of them, empty
// values, and now and then values that expand far enough to reach the
// fill's bounds, a chain of up to 512 links, each bringing in the next one's
// marker beside up to 4,096 others, and a name of up to 4,096 characters. The filled copy must read back with the texts
// of a plain model of the fill (an ordered find-and-replace of each paragraph's text, which leaves occurrences across a
// hyperlink boundary alone), unless the fill was refused by one of its bounds and wrote no copy. The same fill is also
// made through replace_markers_in_paragraphs with bounds of work and memory set at and next to what it needs, and each
// refusal checked against what the model counted. Built only with -DQUERNLY_BUILD_FUZZ=ON (see README).

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "utils/document_processor.h"
#include "utils/docx/document.h"
#include "utils/docx/memory_estimate.h"
#include "utils/docx/package.h"
#include "utils/marker_fill.h"
#include "utils/text_utils.h"

namespace {

// Scratch folders: one per process that runs inputs, named
// quernly-fuzz-XXXXXX, in memory when /dev/shm exists. The process holds an
// flock on its folder for as long as it runs; the kernel drops the lock
// however the process ends.
// - A process that ends through exit() (the end of -runs or -max_total_time,
//   each job of -fork, the merge steps) removes its own folder.
// - On a crash, a timeout, running out of memory or an interrupt libFuzzer
//   ends the process with _Exit, which runs no exit handler. Every harness
//   process, as it starts and as it ends through exit(), removes the folders
//   whose lock nobody holds: with -fork the parent does so as it ends, after
//   its jobs; otherwise the next run does.
// Between inputs the folder is empty.

namespace fs = std::filesystem;

constexpr std::string_view kFolderPrefix = "quernly-fuzz-";

const fs::path& scratch_base() {
  static const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  return base;
}

// This process's folder (empty until the first input) and the descriptor that
// holds its lock. Never destroyed, so that the exit handler can still use it.
struct Scratch {
  std::string dir;
  int lock = -1;
};

Scratch& scratch() {
  static Scratch* const state = new Scratch;
  return *state;
}

// The folder `dir`, opened and locked without waiting: -1 when it is gone,
// is no folder of its own (a link) or another process holds its lock.
int lock_folder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Removes the scratch folders of processes that are gone. A folder that its
// maker has not locked yet may be taken for one of them: the maker then finds
// the lock held or the folder gone and makes another.
void remove_abandoned_folders() {
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(scratch_base(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind(kFolderPrefix, 0) == 0) folders.push_back(it->path());
  }
  for (const fs::path& folder : folders) {
    if (folder == scratch().dir) continue;
    const int fd = lock_folder(folder.string());
    if (fd < 0) continue;
    fs::remove_all(folder, ec);
    ::close(fd);
  }
}

bool same_file(const std::string& path, int fd) {
  struct stat by_path {};
  struct stat by_fd {};
  return ::stat(path.c_str(), &by_path) == 0 && ::fstat(fd, &by_fd) == 0 && by_path.st_dev == by_fd.st_dev &&
         by_path.st_ino == by_fd.st_ino;
}

// This process's folder, made and locked at the first call.
const std::string& scratch_dir() {
  Scratch& state = scratch();
  for (int attempt = 0; state.dir.empty() && attempt < 100; ++attempt) {
    std::string dir = (scratch_base() / (std::string(kFolderPrefix) + "XXXXXX")).string();
    if (!mkdtemp(dir.data())) break;
    const int fd = lock_folder(dir);
    if (fd >= 0 && same_file(dir, fd)) {
      state.dir = std::move(dir);
      state.lock = fd;  // kept open: the lock lasts as long as the process
    } else if (fd >= 0) {
      ::close(fd);  // removed by another process before the lock was taken
    } else {
      ::rmdir(dir.c_str());  // being removed by another process, or not to be opened
    }
  }
  if (state.dir.empty()) std::abort();
  return state.dir;
}

void at_exit() {
  Scratch& state = scratch();
  if (!state.dir.empty()) {
    std::error_code ec;
    fs::remove_all(state.dir, ec);
    ::close(state.lock);
    state.dir.clear();
    state.lock = -1;
  }
  remove_abandoned_folders();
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

// ---------------------------------------------------------------------------
// The fill's entries, from the fuzzer's bytes.
//
// An input is a package, optionally followed by kRecipeMark and a recipe: the
// bytes that choose the fill's entries (and, now and then, a main part of the
// harness's own making put into the package). An input without the mark is a
// package alone; its recipe is derived from a hash of all its bytes, so that
// every package is filled with entries of every kind. Keeping the recipe
// after the package lets the fuzzer change the entries while the package
// stays whole: the main part is stored with its CRC, which a change of its
// bytes breaks.

constexpr std::string_view kRecipeMark = "@@quernly-fill@@";
constexpr std::size_t kDerivedRecipeSize = 256;

struct Input {
  std::string package;
  std::string recipe;
};

Input split_input(std::string_view input) {
  const std::size_t mark = input.rfind(kRecipeMark);
  if (mark != std::string_view::npos) {
    return {std::string(input.substr(0, mark)), std::string(input.substr(mark + kRecipeMark.size()))};
  }
  // FNV-1a of the bytes seeds a splitmix64 stream.
  std::uint64_t state = 14695981039346656037ull;
  for (const char c : input) {
    state ^= static_cast<unsigned char>(c);
    state *= 1099511628211ull;
  }
  std::string recipe;
  while (recipe.size() < kDerivedRecipeSize) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    for (int i = 0; i < 8; ++i) recipe.push_back(static_cast<char>(z >> (8 * i)));
  }
  return {std::string(input), std::move(recipe)};
}

// The recipe's bytes, taken one by one; 0 once they are used up, so that any
// recipe, the empty one too, makes a whole set of entries.
class Recipe {
 public:
  explicit Recipe(std::string bytes) : bytes_(std::move(bytes)) {}

  unsigned take() { return at_ < bytes_.size() ? static_cast<unsigned char>(bytes_[at_++]) : 0u; }

  // A number below `n` (n > 0): from one byte, or from two past 256.
  std::size_t below(std::size_t n) {
    const std::size_t raw = n <= 256 ? take() : (std::size_t{take()} << 8 | take());
    return raw % n;
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

// The characters of made-up names, values and paragraphs: few, so that
// markers, names and values overlap, nest and make one another; tabs, line
// feeds and carriage returns, which values turn into elements; and
// characters that XML escapes.
constexpr std::string_view kCharacters[] = {"a",  "b",  "{", "}", "{", "}", "中", "\t",
                                            "\n", "\r", " ", "<", "&", "-", "x",  "}{"};

std::string characters(Recipe& recipe, std::size_t count) {
  std::string out;
  for (; count > 0; --count) out += kCharacters[recipe.take() % std::size(kCharacters)];
  return out;
}

std::string marker_of(std::string_view name) { return "{" + std::string(name) + "}"; }

// The entries' names, in the fill's order: most of them markers of the
// template, some made up (the empty name, names with braces, tabs and line
// feeds), some an earlier name made longer. Two alike are one entry.
std::vector<std::string> entry_names(Recipe& recipe, const std::vector<std::string>& template_names) {
  std::vector<std::string> names;
  for (std::size_t n = 1 + recipe.take() % 12; n > 0; --n) {
    const unsigned kind = recipe.take() % 8;
    if (kind < 5 && !template_names.empty()) {
      names.push_back(template_names[recipe.below(template_names.size())]);
    } else if (kind == 7 && !names.empty()) {
      std::string longer = names[recipe.below(names.size())];
      names.push_back(longer + characters(recipe, recipe.take() % 3));
    } else {
      names.push_back(characters(recipe, recipe.take() % 5));
    }
  }
  return names;
}

// Now and then (flags of the recipe) the entries end with a chain of many
// links: link k's value brings in the marker of link k + 1 and, beside it,
// `count` markers of the entry `other` chooses (so that the room between the
// places of markers runs out where the chain stands: the next link first
// runs it out on the left of where the value went in, last on its right,
// between the two in the middle); the last link's value is empty. And a name
// of thousands of characters: one character many times, alone or after or
// before an earlier name.
struct Chain {
  std::size_t first = 0;  // the index of its first link among the names
  std::size_t links = 0;
  std::size_t other = 0;  // taken modulo the number of names when the values are made
  std::size_t count = 0;
  unsigned where = 0;  // 0: the next link first, 1: last, 2: in the middle
  bool holds(std::size_t i) const { return i >= first && i < first + links; }
};

Chain add_chain(Recipe& recipe, std::vector<std::string>& names) {
  Chain chain;
  chain.first = names.size();
  chain.links = 2 + recipe.below(511);
  chain.other = std::size_t{recipe.take()} << 8 | recipe.take();
  chain.count = 1 + recipe.take();
  if (recipe.take() % 4 == 0) chain.count *= 16;
  chain.where = recipe.take() % 3;
  for (std::size_t k = 0; k < chain.links; ++k) names.push_back("链" + std::to_string(k));
  return chain;
}

std::string chain_value(const Chain& chain, const std::vector<std::string>& names, std::size_t i) {
  if (i + 1 == chain.first + chain.links) return "";
  const std::string next = marker_of(names[i + 1]);
  const std::string other = marker_of(names[chain.other % names.size()]);
  const std::size_t at = chain.where == 0 ? 0 : chain.where == 1 ? chain.count : (chain.count + 1) / 2;
  std::string out;
  for (std::size_t k = 0; k <= chain.count; ++k) {
    if (k == at) out += next;
    if (k < chain.count) out += other;
  }
  return out;
}

void add_long_name(Recipe& recipe, std::vector<std::string>& names) {
  const std::string_view c = kCharacters[recipe.take() % std::size(kCharacters)];
  std::string run;
  for (std::size_t n = std::size_t{1 + recipe.take()} * (1 + recipe.take() % 16); n > 0; --n) run += c;
  const unsigned kind = recipe.take() % 3;
  const std::string& other = names[recipe.below(names.size())];
  names.push_back(kind == 1 ? other + run : kind == 2 ? run + other : run);
}

// The value of entry `i`: empty; several markers of a later entry (so that a
// chain of them expands, now and then to a few MB, or far past the fill's
// bounds); one character many times; or a few pieces: markers of any entry
// (earlier ones, its own, later ones), halves of markers, characters.
std::string value_of(Recipe& recipe, const std::vector<std::string>& names, std::size_t i) {
  const auto any_marker = [&] { return marker_of(names[recipe.below(names.size())]); };
  switch (recipe.take() % 16) {
    case 0:
    case 1:
      return "";
    case 2: {
      const std::size_t later = i + 1 < names.size() ? i + 1 + recipe.below(names.size() - i - 1) : i;
      std::size_t times = 2 + recipe.take();
      if (recipe.take() % 4 == 0) times *= 16;
      std::string out;
      for (; times > 0; --times) out += marker_of(names[later]);
      return out;
    }
    case 3: {
      const std::string_view piece = kCharacters[recipe.take() % std::size(kCharacters)];
      std::size_t times = std::size_t{1 + recipe.take()} * (1 + recipe.take()) * (1 + recipe.take() % 4);
      std::string out;
      for (; times > 0; --times) out += piece;
      return out;
    }
    default: {
      std::string out;
      for (unsigned pieces = 1 + recipe.take() % 4; pieces > 0; --pieces) {
        switch (recipe.take() % 8) {
          case 4:
            out += "{" + names[recipe.below(names.size())];
            break;
          case 5:
            out += names[recipe.below(names.size())] + "}";
            break;
          case 6:
          case 7:
            out += characters(recipe, 1 + recipe.take() % 3);
            break;
          default:
            out += any_marker();
        }
      }
      return out;
    }
  }
}

// One character of a paragraph's text as XML character data.
std::string escaped(std::string_view c) {
  if (c == "<") return "&lt;";
  if (c == "&") return "&amp;";
  return std::string(c);
}

// A paragraph whose text is `text`, cut into text elements, runs and
// hyperlinks where the recipe says, with elements that hold no text (empty
// text elements, page breaks) here and there; tabs, line breaks and
// no-break hyphens as their elements.
std::string paragraph_xml(Recipe& recipe, std::string_view text) {
  std::string out = "<w:p>";
  bool in_link = false, in_run = false, in_text = false;
  const auto close_text = [&] {
    if (in_text) out += "</w:t>";
    in_text = false;
  };
  const auto close_run = [&] {
    close_text();
    if (in_run) out += "</w:r>";
    in_run = false;
  };
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = pos + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    const std::string_view c = text.substr(pos, end - pos);
    pos = end;
    const unsigned cut = recipe.take();
    if ((cut & 3) == 1) close_text();
    if ((cut & 3) >= 2) close_run();
    if ((cut & 3) == 3) {
      out += in_link ? "</w:hyperlink>" : "<w:hyperlink>";
      in_link = !in_link;
    }
    if (!in_run) out += (cut & 32) ? "<w:r><w:rPr><w:b/></w:rPr>" : "<w:r>";
    in_run = true;
    if (cut & 4) {
      close_text();
      out += (cut & 8) ? "<w:t/>" : "<w:br w:type=\"page\"/>";
    }
    if (c == "\t") {
      close_text();
      out += "<w:tab/>";
    } else if (c == "\n" || c == "\r") {
      close_text();
      out += (cut & 16) ? "<w:cr/>" : "<w:br/>";
    } else if (c == "-" && (cut & 16)) {
      close_text();
      out += "<w:noBreakHyphen/>";
    } else {
      if (!in_text) out += "<w:t xml:space=\"preserve\">";
      in_text = true;
      out += escaped(c);
    }
  }
  close_run();
  if (in_link) out += "</w:hyperlink>";
  return out + "</w:p>";
}

// A main part of a few paragraphs (some in a table cell) made of the
// entries' markers, halves of them and other characters.
std::string generated_main_part(Recipe& recipe, const std::vector<std::string>& names) {
  std::string body;
  for (unsigned paragraphs = 1 + recipe.take() % 4; paragraphs > 0; --paragraphs) {
    std::string text;
    for (unsigned pieces = recipe.take() % 8; pieces > 0; --pieces) {
      const std::string& name = names[recipe.below(names.size())];
      switch (recipe.take() % 6) {
        case 3:
          text += "{" + name;
          break;
        case 4:
          text += name + "}";
          break;
        case 5:
          text += characters(recipe, 1 + recipe.take() % 3);
          break;
        default:
          text += marker_of(name);
      }
    }
    const std::string paragraph = paragraph_xml(recipe, text);
    body += recipe.take() % 4 == 0 ? "<w:tbl><w:tr><w:tc>" + paragraph + "</w:tc></w:tr></w:tbl>" : paragraph;
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
         body + "</w:body></w:document>";
}

// ---------------------------------------------------------------------------
// The model of the fill: a plain ordered find-and-replace of each
// paragraph's text.

// The most work the harness does for one input: past these the model stops
// and the engine is run only where its own bounds must refuse the fill.
// Tabs, line feeds and carriage returns that values bring in count on their
// own, each an element of the part; so do the '{' they bring in, each a
// place where a marker may start, which the fill reads again.
constexpr std::uint64_t kModelOccurrences = 100'000;
constexpr std::uint64_t kModelBytes = std::uint64_t{2} << 20;
constexpr std::uint64_t kModelPieces = 20'000;
constexpr std::uint64_t kModelBraces = 50'000;

// A paragraph's text with, for each byte, the hyperlink that holds it: 0 for
// none, else the hyperlink's number in the paragraph (from 1).
struct LinkedText {
  std::string text;
  std::vector<std::uint32_t> link;
};

// Reads a paragraph's text the way Word's markup defines it: the runs
// standing in the paragraph and in its hyperlinks, their text elements,
// tabs, line breaks (not page or column breaks) and no-break hyphens. The
// caller compares the text with Document::paragraph_text and does not model
// a paragraph where the two differ.
LinkedText read_linked_text(pugi::xml_node paragraph) {
  // The prefix of the document element names Word's elements throughout.
  pugi::xml_node document = paragraph.root().first_child();
  while (document && document.type() != pugi::node_element) document = document.next_sibling();
  const std::string_view root = document.name();
  const std::size_t colon = root.find(':');
  const std::string prefix(colon == std::string_view::npos ? "" : root.substr(0, colon + 1));
  const auto is = [&](pugi::xml_node node, std::string_view local) {
    const std::string_view name = node.name();
    return node.type() == pugi::node_element && name.size() == prefix.size() + local.size() &&
           name.starts_with(prefix) && name.ends_with(local);
  };
  LinkedText out;
  const auto read_run = [&](pugi::xml_node run, std::uint32_t link) {
    for (const pugi::xml_node child : run.children()) {
      std::string piece;
      if (is(child, "t")) {
        for (const pugi::xml_node data : child.children()) {
          if (data.type() == pugi::node_pcdata || data.type() == pugi::node_cdata) piece += data.value();
        }
      } else if (is(child, "tab") || is(child, "ptab")) {
        piece = "\t";
      } else if (is(child, "br")) {
        const std::string_view type = prefix.empty() ? "" : child.attribute((prefix + "type").c_str()).value();
        if (type.empty() || type == "textWrapping") piece = "\n";
      } else if (is(child, "cr")) {
        piece = "\n";
      } else if (is(child, "noBreakHyphen")) {
        piece = "-";
      }
      out.text += piece;
      out.link.insert(out.link.end(), piece.size(), link);
    }
  };
  std::uint32_t links = 0;
  for (const pugi::xml_node child : paragraph.children()) {
    if (is(child, "r")) {
      read_run(child, 0);
    } else if (is(child, "hyperlink")) {
      ++links;
      for (const pugi::xml_node inner : child.children()) {
        if (is(inner, "r")) read_run(inner, links);
      }
    }
  }
  return out;
}

struct Model {
  std::vector<std::string> texts;  // each paragraph's text as the fill leaves it
  std::vector<std::size_t> left;   // entries left across a hyperlink boundary, in the order they were first left
  std::uint64_t occurrences = 0;   // occurrences replaced
  std::uint64_t value_bytes = 0;   // bytes the values brought in
  std::uint64_t pieces = 0;        // tabs, line feeds and carriage returns among them
  std::uint64_t braces = 0;        // '{' among them
  bool complete = true;            // false: stopped at the harness's own bound (the counts are those at the stop)
};

// For each paragraph, each entry in order replaces every occurrence of its
// marker text in the text as the earlier entries left it, left to right
// without overlap, by its value as it reads back (a carriage return reads as
// a line feed). An occurrence whose bytes do not all stand in the same place
// (outside hyperlinks, or in one hyperlink) is left as it is, and the search
// goes on from the byte after its start; the bytes of a value stand where the
// first byte of the occurrence it replaces stood. Stops (complete = false) at
// the first entry's turn that would pass kModelOccurrences, kModelBytes,
// kModelPieces or kModelBraces: its occurrences count up to the first past
// kModelOccurrences, and each brings in its value's bytes, pieces and '{'.
Model model_fill(std::vector<LinkedText> paragraphs, const std::vector<quernly::MarkerReplacement>& entries) {
  Model model;
  std::vector<bool> listed(entries.size(), false);
  for (LinkedText& paragraph : paragraphs) {
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const std::string& search = entries[e].search;
      std::string value = entries[e].value;
      std::replace(value.begin(), value.end(), '\r', '\n');
      const auto value_pieces = static_cast<std::uint64_t>(std::count(value.begin(), value.end(), '\t') +
                                                           std::count(value.begin(), value.end(), '\n'));
      const auto value_braces = static_cast<std::uint64_t>(std::count(value.begin(), value.end(), '{'));
      const std::string& text = paragraph.text;
      const std::vector<std::uint32_t>& link = paragraph.link;
      std::vector<std::size_t> starts;
      bool across = false;
      // Occurrences are gathered no further than the first past the harness's bound.
      for (std::size_t pos = text.find(search);
           pos != std::string::npos && model.occurrences + starts.size() <= kModelOccurrences;) {
        const std::size_t end = pos + search.size();
        if (std::all_of(link.begin() + static_cast<std::ptrdiff_t>(pos),
                        link.begin() + static_cast<std::ptrdiff_t>(end),
                        [&](std::uint32_t l) { return l == link[pos]; })) {
          starts.push_back(pos);
          pos = text.find(search, end);
        } else {
          across = true;
          pos = text.find(search, pos + 1);
        }
      }
      if (across && !listed[e]) {
        listed[e] = true;
        model.left.push_back(e);
      }
      if (starts.empty()) continue;
      model.occurrences += starts.size();
      model.value_bytes += starts.size() * value.size();
      model.pieces += starts.size() * value_pieces;
      model.braces += starts.size() * value_braces;
      if (model.occurrences > kModelOccurrences || model.value_bytes > kModelBytes || model.pieces > kModelPieces ||
          model.braces > kModelBraces) {
        model.complete = false;
        return model;
      }
      LinkedText next;
      next.text.reserve(text.size() + starts.size() * value.size());
      next.link.reserve(next.text.capacity());
      std::size_t from = 0;
      for (const std::size_t start : starts) {
        next.text.append(text, from, start - from);
        next.link.insert(next.link.end(), link.begin() + static_cast<std::ptrdiff_t>(from),
                         link.begin() + static_cast<std::ptrdiff_t>(start));
        next.text += value;
        next.link.insert(next.link.end(), value.size(), link[start]);
        from = start + search.size();
      }
      next.text.append(text, from, std::string::npos);
      next.link.insert(next.link.end(), link.begin() + static_cast<std::ptrdiff_t>(from), link.end());
      paragraph = std::move(next);
    }
    model.texts.push_back(std::move(paragraph.text));
  }
  return model;
}

// ---------------------------------------------------------------------------
// Checks.

// A text as a report shows it: control characters spelt out, long texts cut.
std::string shown(std::string_view text) {
  constexpr std::size_t kMost = 400;
  std::string out = "\"";
  for (const char c : text.substr(0, kMost)) {
    if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '"' || c == '\\') out += std::string("\\") + c;
    else out += c;
  }
  out += "\"";
  if (text.size() > kMost) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

// A paragraph's text as a report shows it: the stretches in a hyperlink
// marked with the hyperlink's number, as in link2"...".
std::string shown_with_links(const LinkedText& paragraph) {
  std::string out;
  for (std::size_t from = 0; from < paragraph.text.size();) {
    std::size_t to = from + 1;
    while (to < paragraph.text.size() && paragraph.link[to] == paragraph.link[from]) ++to;
    if (!out.empty()) out += " ";
    if (paragraph.link[from] != 0) out += "link" + std::to_string(paragraph.link[from]);
    out += shown(std::string_view(paragraph.text).substr(from, to - from));
    from = to;
  }
  return out.empty() ? "\"\"" : out;
}

// The texts of the template's paragraphs as the input at hand was read:
// shown with every finding.
std::vector<std::string>& template_shown() {
  static auto* const texts = new std::vector<std::string>;
  return *texts;
}

// Reports what a check found, with the template's paragraphs and the fill's
// entries, and ends the process so that libFuzzer keeps the input.
[[noreturn]] void finding(const std::vector<quernly::MarkerReplacement>& entries, const std::string& what) {
  std::fprintf(stderr, "\n%s\ntemplate paragraphs:\n", what.c_str());
  for (const std::string& text : template_shown()) std::fprintf(stderr, "%s\n", text.c_str());
  std::fprintf(stderr, "entries, in order:\n");
  for (const auto& entry : entries) {
    std::fprintf(stderr, "  %s -> %s\n", shown(entry.search).c_str(), shown(entry.value).c_str());
  }
  std::abort();
}

// The template as the engine reads it: its main part, and each paragraph's
// text as the model reads it. `sure` is false for a paragraph whose text the
// model's own reading does not give as Document::paragraph_text does: it is
// modelled without hyperlinks and not compared.
struct Template {
  std::string main_xml;
  std::optional<std::uint64_t> part_bound;  // as the engine gives it to the fill
  std::vector<LinkedText> paragraphs;
  std::vector<bool> sure;
  bool all_sure = true;
};

Template read_template(const std::string& path) {
  Template out;
  auto package = quernly::docx::Package::open(path);
  out.part_bound = package.main_part_bound();
  out.main_xml = package.take_main_part();
  const quernly::docx::Document document(out.main_xml);
  if (document.decoded()) out.part_bound.reset();
  for (const pugi::xml_node paragraph : document.paragraphs()) {
    const std::string text = document.paragraph_text(paragraph);
    LinkedText linked = read_linked_text(paragraph);
    const bool sure = linked.text == text;
    if (!sure) linked = {text, std::vector<std::uint32_t>(text.size(), 0)};
    template_shown().push_back("  " + shown_with_links(linked) + (sure ? "" : " (not modelled)"));
    out.paragraphs.push_back(std::move(linked));
    out.sure.push_back(sure);
    out.all_sure = out.all_sure && sure;
  }
  return out;
}

std::vector<std::string> paragraph_texts(const quernly::docx::Document& document) {
  std::vector<std::string> texts;
  for (const pugi::xml_node paragraph : document.paragraphs()) texts.push_back(document.paragraph_text(paragraph));
  return texts;
}

// The texts a fill left, against the model's.
void compare_texts(const std::vector<quernly::MarkerReplacement>& entries, std::string_view what,
                   const std::vector<std::string>& texts, const Template& tmpl, const Model& model) {
  if (texts.size() != model.texts.size()) {
    finding(entries, std::string(what) + ": " + std::to_string(texts.size()) + " paragraphs, the template has " +
                         std::to_string(model.texts.size()));
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (tmpl.sure[i] && texts[i] != model.texts[i]) {
      finding(entries, std::string(what) + ": paragraph " + std::to_string(i) + " differs from the model\n" +
                           "  template: " + shown(tmpl.paragraphs[i].text) + "\n  engine:   " + shown(texts[i]) +
                           "\n  model:    " + shown(model.texts[i]));
    }
  }
}

std::string counts_of(const Model& model) {
  return std::to_string(model.occurrences) + " occurrences, " + std::to_string(model.value_bytes) +
         " bytes brought in" + (model.complete ? "" : " when the model stopped");
}

bool is_memory_refusal(std::string_view message) {
  return message == quernly::fill_grows_too_large().what() ||
         message == quernly::docx::filled_main_part_too_large().what();
}

// The fill through the package, as the command line and the window make it:
// the copy reads back with the model's texts, or the fill is refused by one
// of its bounds and writes no copy. Where the model stopped, the engine is
// run only when the work counted so far already passes kFillWorkLimit, which
// it must refuse. Returns the copy's main part when one was written.
std::optional<std::string> check_package_fill(const std::string& path, const std::string& out,
                                              const quernly::FieldValues& values,
                                              const std::vector<quernly::MarkerReplacement>& entries,
                                              const Template& tmpl, const Model& model) {
  const quernly::FillWork bound = quernly::kFillWorkLimit;
  const bool past_bound = model.occurrences > bound.occurrences || model.value_bytes > bound.value_bytes;
  if (!model.complete && !past_bound) return std::nullopt;  // more than the harness builds for one input

  std::vector<std::string> left_names;
  std::string refusal;
  bool filled = false;
  try {
    left_names = quernly::replace_markers(path, values, out);
    filled = true;
  } catch (const quernly::EngineError& e) {
    refusal = e.what();
  }
  // Nothing but the template, and the copy when there is one, is left in the folder.
  for (const auto& item : fs::directory_iterator(scratch_dir())) {
    const std::string name = item.path().filename().string();
    if (name != "t.docx" && !(filled && name == "out.docx")) finding(entries, "the fill left a file behind: " + name);
  }
  if (!filled) {
    if (fs::exists(out)) finding(entries, "a refused fill wrote a copy: " + refusal);
    constexpr std::string_view kPrefix = "处理文档失败: ";
    const std::string_view message =
        std::string_view(refusal).substr(refusal.rfind(kPrefix, 0) == 0 ? kPrefix.size() : 0);
    const bool work = message == quernly::fill_replaces_too_often(bound.occurrences).what() ||
                      message == quernly::fill_brings_in_too_much(bound.value_bytes).what();
    if (refusal.rfind(kPrefix, 0) != 0 || !(work || is_memory_refusal(message))) {
      finding(entries, "a template that was counted was not filled: " + refusal);
    }
    if (work && tmpl.all_sure && !past_bound) {
      finding(entries, "the fill was refused for its work within its bound (" + counts_of(model) + "): " + refusal);
    }
    return std::nullopt;
  }
  if (tmpl.all_sure && !model.complete) {
    finding(entries, "a fill past the bound of its work was not refused (" + counts_of(model) + ")");
  }
  // The copy reads back, with the model's texts, and it is a template the
  // engine can count again.
  std::string copy_xml;
  std::vector<std::string> texts;
  try {
    auto copy = quernly::docx::Package::open(out);
    copy_xml = copy.take_main_part();
    texts = paragraph_texts(quernly::docx::Document(copy_xml));
  } catch (const std::exception& e) {
    finding(entries, std::string("filled copy cannot be read: ") + e.what());
  }
  try {
    quernly::get_marker_counts(out);
  } catch (const quernly::EngineError& e) {
    finding(entries, std::string("filled copy cannot be counted: ") + e.what());
  }
  if (model.complete) {
    compare_texts(entries, "the filled copy", texts, tmpl, model);
    if (tmpl.all_sure) {
      std::vector<std::string> expected;
      for (const std::size_t e : model.left) expected.push_back(values.begin()[static_cast<std::ptrdiff_t>(e)].first);
      if (left_names != expected) {
        std::string got, want;
        for (const auto& name : left_names) got += " " + shown(name);
        for (const auto& name : expected) want += " " + shown(name);
        finding(entries, "entries left across a hyperlink boundary: engine" + got + "; model" + want);
      }
    }
  }
  return copy_xml;
}

// The fill through replace_markers_in_paragraphs: once without bounds (when
// the model finished; for a large fill only when no copy was written), which
// must make the copy's main part and the model's texts, and once with bounds of work and memory that the recipe
// chooses, most of them at or next to what the fill needs. A bounded fill that ends must have needed no more than its
// bounds allow; one that is refused for its work must have needed more; one refused because the part it ends with
// passes the memory bound must end with a part whose estimate passes it.
void check_bounded_fill(Recipe& recipe, const std::vector<quernly::MarkerReplacement>& entries, const Template& tmpl,
                        const Model& model, const std::optional<std::string>& copy_xml) {
  using quernly::docx::Document;
  using quernly::docx::MemoryEstimate;
  constexpr std::uint64_t kAny = std::numeric_limits<std::uint64_t>::max();

  std::optional<std::string> whole;
  std::uint64_t whole_estimate = 0;
  if (model.complete && copy_xml && (model.occurrences > 10'000 || model.value_bytes > (256u << 10))) {
    whole = copy_xml;
    whole_estimate = MemoryEstimate::of(*whole, 0);
  } else if (model.complete) {
    Document document(tmpl.main_xml);
    const auto paragraphs = document.paragraphs();
    std::vector<std::string> texts = paragraph_texts(document);
    std::vector<std::size_t> left;
    try {
      left = quernly::replace_markers_in_paragraphs(document, paragraphs, texts, entries);
    } catch (const std::exception& e) {
      finding(entries, std::string("a fill without bounds failed: ") + e.what());
    }
    if (texts != paragraph_texts(document)) finding(entries, "the texts the fill keeps differ from its paragraphs");
    compare_texts(entries, "the fill without bounds", texts, tmpl, model);
    if (tmpl.all_sure && left != model.left) finding(entries, "entries left across a hyperlink boundary differ");
    whole = document.serialize();
    if (copy_xml && *copy_xml != *whole) finding(entries, "the package's fill and the fill without bounds differ");
    whole_estimate = MemoryEstimate::of(*whole, 0);
  }

  // The bounds: none, at, just below or above what the fill needs, half of
  // it, or a small number. Where the model stopped, the bounds of work stay
  // within the harness's own, and where it stopped for the pieces or the '{'
  // values bring in, the bound of bytes stays within that bound (each piece
  // and each '{' is a byte).
  const auto work_bound = [&](std::uint64_t needed, std::uint64_t most) {
    std::uint64_t bound = kAny;
    switch (recipe.take() % 6) {
      case 1:
        bound = needed > 0 ? needed - 1 : 0;
        break;
      case 2:
        bound = needed;
        break;
      case 3:
        bound = needed + 1;
        break;
      case 4:
        bound = needed / 2;
        break;
      case 5:
        bound = recipe.take();
        break;
      default:
        break;
    }
    return model.complete ? bound : std::min(bound, most);
  };
  const std::uint64_t most_bytes = model.pieces > kModelPieces   ? kModelPieces
                                   : model.braces > kModelBraces ? kModelBraces
                                                                 : kModelBytes;
  const quernly::FillWork work{work_bound(model.occurrences, kModelOccurrences),
                               work_bound(model.value_bytes, most_bytes)};
  const std::uint64_t estimate = model.complete ? whole_estimate : MemoryEstimate::of(tmpl.main_xml, 0);
  std::uint64_t memory = kAny;
  switch (recipe.take() % 6) {
    case 2:
      memory = estimate;
      break;
    case 3:
      memory = estimate - std::min<std::uint64_t>(estimate, 1 + recipe.take());
      break;
    case 4:
      memory = estimate / 100 * (50 + recipe.take() % 100);
      break;
    case 5:
      memory = estimate + recipe.take();
      break;
    default:
      break;
  }
  if (model.complete && work.occurrences == kAny && work.value_bytes == kAny && memory == kAny) return;

  Document document(tmpl.main_xml);
  const auto paragraphs = document.paragraphs();
  std::vector<std::string> texts = paragraph_texts(document);
  std::string refusal;
  try {
    quernly::replace_markers_in_paragraphs(document, paragraphs, texts, entries, memory, tmpl.part_bound, work);
  } catch (const quernly::FillRefused& e) {
    refusal = e.what();
  } catch (const quernly::docx::PackageError& e) {
    refusal = e.what();
  } catch (const std::exception& e) {
    finding(entries, std::string("a bounded fill failed: ") + e.what());
  }
  const std::string bounds = "bounds " + std::to_string(work.occurrences) + " occurrences, " +
                             std::to_string(work.value_bytes) + " bytes, memory " + std::to_string(memory) +
                             "; the fill needs " + counts_of(model) + ", its part's estimate " +
                             std::to_string(whole_estimate);
  if (refusal.empty()) {
    if (!model.complete) {
      if (tmpl.all_sure) finding(entries, "a bounded fill past its bounds was not refused: " + bounds);
      return;
    }
    if (tmpl.all_sure && (model.occurrences > work.occurrences || model.value_bytes > work.value_bytes)) {
      finding(entries, "a bounded fill past its bounds was not refused: " + bounds);
    }
    if (document.serialize() != *whole) finding(entries, "a bounded fill made another part: " + bounds);
    return;
  }
  const bool sure = tmpl.all_sure && model.complete;
  if (refusal == quernly::fill_replaces_too_often(work.occurrences).what()) {
    if (sure && model.occurrences <= work.occurrences) {
      finding(entries, "a fill within its bound of occurrences was refused: " + bounds);
    }
  } else if (refusal == quernly::fill_brings_in_too_much(work.value_bytes).what()) {
    if (sure && model.value_bytes <= work.value_bytes) {
      finding(entries, "a fill within its bound of bytes brought in was refused: " + bounds);
    }
  } else if (refusal == quernly::docx::filled_main_part_too_large().what()) {
    if (memory == kAny || (model.complete && whole_estimate <= memory)) {
      finding(entries, "a fill whose part stays within its memory bound was refused as too large: " + bounds);
    }
  } else if (refusal == quernly::fill_grows_too_large().what()) {
    if (memory == kAny) finding(entries, "a fill without a memory bound was refused as growing too large");
  } else {
    finding(entries, "a bounded fill was refused with another message: " + refusal + "; " + bounds);
  }
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  remove_abandoned_folders();
  std::atexit(at_exit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input input = split_input(std::string_view(reinterpret_cast<const char*>(data), size));
  template_shown().clear();
  round_trip(input.package);

  const std::string path = scratch_dir() + "/t.docx";
  const std::string out = scratch_dir() + "/out.docx";
  write_file(path, input.package);
  Recipe recipe(input.recipe);
  std::vector<std::string> template_names;
  bool counted = false;
  try {
    for (const auto& [name, count] : quernly::get_marker_counts(path)) template_names.push_back(name);
    counted = true;
  } catch (const quernly::EngineError&) {
  }
  const unsigned flags = recipe.take();
  std::vector<std::string> names = entry_names(recipe, template_names);
  const Chain chain = (flags & 2) ? add_chain(recipe, names) : Chain{};
  if (flags & 4) add_long_name(recipe, names);
  // Now and then the package is filled with a main part of the recipe's
  // making in place of its own.
  if (counted && (flags & 1)) {
    const std::string main_xml = generated_main_part(recipe, names);
    try {
      write_file(path, quernly::docx::Package::from_bytes(input.package).bytes_with_main_part(main_xml));
    } catch (const quernly::docx::PackageError&) {
      // The package's other parts leave too little room for this main part.
    }
    try {
      quernly::get_marker_counts(path);
    } catch (const quernly::EngineError& e) {
      std::fprintf(stderr, "a package written with a new main part cannot be counted: %s\n", e.what());
      std::abort();
    }
  }
  quernly::FieldValues values;
  for (std::size_t i = 0; i < names.size(); ++i) {
    values.insert_or_assign(names[i], chain.holds(i) ? chain_value(chain, names, i) : value_of(recipe, names, i));
  }
  // The entries as the engine makes them.
  std::vector<quernly::MarkerReplacement> entries;
  for (const auto& [name, value] : values) entries.push_back({marker_of(name), quernly::sanitize_for_xml(value)});

  if (counted) {
    Template tmpl;
    try {
      tmpl = read_template(path);
    } catch (const std::exception& e) {
      finding(entries, std::string("a template that was counted cannot be read again: ") + e.what());
    }
    const Model model = model_fill(tmpl.paragraphs, entries);
    const std::optional<std::string> copy_xml = check_package_fill(path, out, values, entries, tmpl, model);
    check_bounded_fill(recipe, entries, tmpl, model, copy_xml);
  } else {
    // A package that cannot be counted is not filled either; a copy that is
    // written all the same must read back.
    try {
      quernly::replace_markers(path, values, out);
      quernly::get_marker_counts(out);
    } catch (const quernly::EngineError& e) {
      if (std::filesystem::exists(out) && std::string(e.what()).rfind("读取文档失败: ", 0) == 0) {
        std::fprintf(stderr, "filled copy cannot be read: %s\n", e.what());
        std::abort();
      }
    }
  }
  std::filesystem::remove(out);
  std::filesystem::remove(path);
  return 0;
}
