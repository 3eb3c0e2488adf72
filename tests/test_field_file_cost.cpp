// The cost of reading a field file, counted in bytes allocated rather than in
// time: a reader that builds the text of each nested level and copies it into
// the level above allocates depth × size bytes; a linear one allocates a few
// times the size of the file, whatever its shape. This program replaces the
// global operator new to count, so it holds no other tests.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "utils/field_file.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<std::size_t> allocated{0};

}  // namespace

void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocated.fetch_add(size, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace quernly {
namespace {

// Bytes allocated while reading `document`, and the text of its member "k".
struct Read {
  std::size_t bytes = 0;
  std::string text;
};

Read read_counted(const std::string& document) {
  allocated = 0;
  counting = true;
  const auto values = parse_field_json(document);
  counting = false;
  Read read;
  read.bytes = allocated;
  if (values && values->find("k")) read.text = *values->find("k");
  return read;
}

std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(FieldFileCost, EveryShapeIsReadWithAllocationsInProportionToItsSize) {
  // 999 levels inside the root object: the deepest nesting the reader takes.
  constexpr int kLevels = 999;
  const std::string big(1 << 20, 'x');
  const std::string quoted_big = "'" + big + "'";
  const std::string step(1000, 'y');  // one string per level: a wide and deep mix
  const std::string quoted_step = "'" + step + "'";
  struct Case {
    const char* shape;
    std::string json;
    std::string text;
  };
  const Case cases[] = {
      {"arrays around a long string", repeated("[", kLevels) + '"' + big + '"' + repeated("]", kLevels),
       repeated("[", kLevels) + quoted_big + repeated("]", kLevels)},
      {"objects around a long string", repeated(R"({"a": )", kLevels) + '"' + big + '"' + repeated("}", kLevels),
       repeated("{'a': ", kLevels) + quoted_big + repeated("}", kLevels)},
      // The repeated key's last value goes in front of the nested member at
      // every level.
      {"objects with a repeated key at every level",
       repeated(R"({"b": 0, "a": )", kLevels) + '"' + big + '"' + repeated(R"(, "b": "z"})", kLevels),
       repeated("{'b': 'z', 'a': ", kLevels) + quoted_big + repeated("}", kLevels)},
      {"objects whose first value a repeated key replaces at every level",
       repeated(R"({"a": ")" + step + R"(", "a": )", kLevels) + "0" + repeated("}", kLevels),
       repeated("{'a': ", kLevels) + "0" + repeated("}", kLevels)},
      {"arrays and objects by turns with a string at every level",
       repeated(R"([")" + step + R"(", {"k": )", kLevels / 2) + "null" + repeated("}]", kLevels / 2),
       repeated("[" + quoted_step + ", {'k': ", kLevels / 2) + "None" + repeated("}]", kLevels / 2)},
  };
  for (const auto& c : cases) {
    const std::string document = R"({"k": )" + c.json + "}";
    const Read read = read_counted(document);
    EXPECT_TRUE(read.text == c.text) << c.shape;
    // Strings and buffers that grow by doubling come to about 8 times the
    // size here; copying the text of each level into the level above costs
    // 1,000 to 4,000 times the size of the deep shapes.
    EXPECT_LT(read.bytes, 16 * document.size()) << c.shape << ": " << document.size() << " bytes";
  }
}

}  // namespace
}  // namespace quernly
