// The store's JSON text form: the writer's exact output, the reader's refusals,
// record ids and time stamps.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json_store.h"
#include "utils/text_utils.h"

namespace quernly::store {
namespace {

using namespace std::chrono;

TimePoint at(long long seconds, long long micros) {
  return TimePoint(duration_cast<TimePoint::duration>(std::chrono::seconds(seconds) + microseconds(micros)));
}

TEST(StoreJsonWriter, ContainersUseTwoSpacesCrLfAndNoFinalLineEnd) {
  Json v = Json::object();
  v["a"] = Json::object();
  v["b"] = Json::array();
  v["c"] = Json::array({1, Json::object({{"x", true}}), Json::array()});
  v["d"] = nullptr;
  EXPECT_EQ(dump_store_json(v),
            "{\r\n"
            "  \"a\": {},\r\n"
            "  \"b\": [],\r\n"
            "  \"c\": [\r\n"
            "    1,\r\n"
            "    {\r\n"
            "      \"x\": true\r\n"
            "    },\r\n"
            "    []\r\n"
            "  ],\r\n"
            "  \"d\": null\r\n"
            "}");
  EXPECT_EQ(dump_store_json(Json::object()), "{}");
  EXPECT_EQ(dump_store_json(Json::array()), "[]");
}

TEST(StoreJsonWriter, KeepsMemberOrderNotAlphabetical) {
  Json v = Json::object();
  v["zeta"] = 1;
  v["alpha"] = 2;
  v["mid"] = 3;
  EXPECT_EQ(dump_store_json(v), "{\r\n  \"zeta\": 1,\r\n  \"alpha\": 2,\r\n  \"mid\": 3\r\n}");
}

TEST(StoreJsonWriter, StringEscapes) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"上次使用", "\"上次使用\""},
      {"C:\\文档\\合同", "\"C:\\\\文档\\\\合同\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a/b", "\"a/b\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f\x0b", 3), "\"\\u0001\\u001f\\u000b\""},
      {std::string(1, '\0'), "\"\\u0000\""},
      {"\x7f", "\"\x7f\""},
      {"\u3000😀", "\"\u3000😀\""},
      // Bytes that are not UTF-8 become U+FFFD, so the file reads back.
      // clang-format off
      {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},
      // clang-format on
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xE4\xB8", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump_store_json(Json(c.in)), c.out) << c.in;
    const auto back = parse_store_text(dump_store_json(Json(c.in)));
    ASSERT_TRUE(back.has_value()) << c.in;
  }
  Json keyed = Json::object();
  keyed["键\"\\"] = "v";
  EXPECT_EQ(dump_store_json(keyed), "{\r\n  \"键\\\"\\\\\": \"v\"\r\n}");
}

TEST(StoreJsonWriter, NumbersKeepTheirKindInShortestForm) {
  const struct {
    Json in;
    const char* out;
  } cases[] = {
      {30, "30"},
      {30.0, "30.0"},
      {-7, "-7"},
      {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1718000000.123456, "1718000000.123456"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {2.5e-7, "2.5e-07"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e+16"},
      {1.5e300, "1.5e+300"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {true, "true"},
      {false, "false"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump_store_json(c.in), c.out) << c.in.dump();
}

TEST(StoreJsonReader, FloatsAndIntegersSurviveAReadAndAWrite) {
  const std::string text = "{\r\n  \"i\": 30,\r\n  \"f\": 30.0,\r\n  \"g\": 0.5,\r\n  \"n\": -1\r\n}";
  const auto v = parse_store_text(text);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(dump_store_json(*v), text);
}

// The text of `value` as a store file writes it, from the text of one number.
std::string round_trip(const std::string& number) {
  const auto v = parse_store_text(number);
  return v ? dump_store_json(*v) : std::string("(unreadable)");
}

TEST(StoreJsonReader, LongIntegersKeepEveryDigitThroughAReadAndAWrite) {
  const std::string long_digits = "1" + std::string(299, '0') + "7";
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      // Beyond 64 bits: kept as written.
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-123456789012345678901234567890", "-123456789012345678901234567890"},
      {"-9223372036854775809", "-9223372036854775809"},  // one below the least 64-bit integer
      {"18446744073709551616", "18446744073709551616"},  // one above the greatest unsigned one
      {long_digits, long_digits},
      // At the 64-bit edges: as before.
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      // Ordinary numbers: as before.
      {"0", "0"},
      {"-0", "0"},
      {"30", "30"},
      {"-7", "-7"},
      {"30.0", "30.0"},
      {"-0.0", "-0.0"},
      {"0.5", "0.5"},
      {"1E5", "100000.0"},
      {"1e16", "1e+16"},
      {"2.5e-7", "2.5e-07"},
      {"1.5e300", "1.5e+300"},
      // A long number with a fraction or an exponent is a double, as before.
      {"123456789012345678901234567890.0", "1.2345678901234568e+29"},
      {"1234567890123456789e11", "1.2345678901234568e+29"},
      // Beyond the double range the text is refused, as before.
      {"1e400", "(unreadable)"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip(c.in), c.out) << c.in;

  // Inside records, at any depth, among other members.
  const std::string record =
      "{\r\n"
      "  \"big\": 123456789012345678901234567890,\r\n"
      "  \"nested\": {\r\n"
      "    \"list\": [\r\n"
      "      -9223372036854775809,\r\n"
      "      1.5,\r\n"
      "      {\r\n"
      "        \"deep\": 99999999999999999999999\r\n"
      "      }\r\n"
      "    ],\r\n"
      "    \"n\": 7\r\n"
      "  }\r\n"
      "}";
  const auto v = parse_store_text(record);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(dump_store_json(*v), record);
  // A copy of a record keeps the digits too, and such a number is true.
  const Json copy = (*v)["nested"];
  EXPECT_EQ(dump_store_json(copy["list"][0]), "-9223372036854775809");
  EXPECT_TRUE(is_truthy((*v)["big"]));
  EXPECT_EQ((*v)["big"], *parse_store_text("123456789012345678901234567890"));
  EXPECT_NE((*v)["big"], *parse_store_text("123456789012345678901234567891"));
}

TEST(StoreJsonReader, RefusesTextThatIsNotExactlyOneValue) {
  const struct {
    const char* what;
    std::string text;
  } refused[] = {
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"zero bytes", ""},
      {"white space only", " \r\n\t"},
      {"two values", "{} {}"},
      {"trailing garbage", "{\"a\": 1} x"},
      {"broken", "{\"a\": "},
      {"invalid UTF-8 in a string", "{\"a\": \"\xff\"}"},
      {"overlong UTF-8", "{\"a\": \"\xC0\xAF\"}"},
      {"encoded surrogate", "{\"a\": \"\xED\xA0\x80\"}"},
      {"comment", "{} // note"},
      {"NaN literal", "{\"a\": NaN}"},
      {"nesting deeper than any store file", std::string(2000, '[') + std::string(2000, ']')},
  };
  for (const auto& c : refused) EXPECT_FALSE(parse_store_text(c.text).has_value()) << c.what;

  const struct {
    const char* what;
    std::string text;
  } accepted[] = {
      {"white space around", " \r\n {\"a\": 1} \r\n"},
      {"a list", "[1, 2]"},
      {"a bare string", "\"x\""},
      {"escaped text", "{\"a\": \"\\u4e0a\\n\"}"},
  };
  for (const auto& c : accepted) EXPECT_TRUE(parse_store_text(c.text).has_value()) << c.what;
}

// JSON has no place for a NUL byte: not in white space, not in a token, not
// raw in a string. A text that holds one is refused wherever it stands, also
// after a complete value, where a reader that took the NUL for the end of the
// text would read the value before it and lose what follows.
TEST(StoreJsonReader, ANulByteAnywhereMakesTheTextUnreadable) {
  const std::string nul(1, '\0');
  const struct {
    const char* where;
    std::string text;
  } cases[] = {
      {"after an object, before more text", concat({R"({"theme": "light"})", nul, R"({"手写": [1, 2)"})},
      {"after an object, last", concat({"{}", nul})},
      {"after an object and white space", concat({"{\"a\": 1}\r\n", nul, "\r\n"})},
      {"after a list", concat({"[1]", nul, "x"})},
      {"after a number", concat({"12", nul, "3"})},
      {"after a literal", concat({"true", nul})},
      {"after a string", concat({"\"x\"", nul})},
      {"after a long integer", concat({"123456789012345678901234567890", nul})},
      {"before the value", concat({nul, "{}"})},
      {"alone", nul},
      {"inside a string", concat({R"({"a": "x)", nul, R"(y"})"})},
      {"inside a key", concat({R"({"a)", nul, R"(": 1})"})},
      {"between a member and the closing brace", concat({R"({"a": 1)", nul, "}"})},
      {"between a key and its colon", concat({R"({"a")", nul, ": 1}"})},
      {"in a nested list", concat({R"({"a": [1, )", nul, "2]}"})},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_store_text(c.text).has_value()) << c.where;
    EXPECT_FALSE(store_text_kind(c.text).has_value()) << c.where;
  }
  // An escaped NUL is text like any other.
  const auto escaped = parse_store_text(R"({"a": "x\u0000y"})");
  ASSERT_TRUE(escaped.has_value());
  EXPECT_EQ((*escaped)["a"].get<std::string>(), concat({"x", nul, "y"}));
  EXPECT_EQ(store_text_kind(R"({"a": "x\u0000y"})"), Json::value_t::object);
}

TEST(StoreJsonReader, DuplicateKeysKeepFirstPlaceAndLastValue) {
  const auto v = parse_store_text("{\"a\": 1, \"b\": 2, \"a\": 3}");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(dump_store_json(*v), "{\r\n  \"a\": 3,\r\n  \"b\": 2\r\n}");

  // A later value replaces the earlier one whole, whatever the kinds; each
  // object has keys of its own; keys count as decoded.
  const struct {
    const char* text;
    const char* kept;  // the value in nlohmann's compact form
  } cases[] = {
      {R"({"a": 1, "a": {"x": [1]}, "b": 0})", R"({"a":{"x":[1]},"b":0})"},
      {R"({"a": {"x": 1, "y": 2}, "b": 0, "a": {"y": 3}})", R"({"a":{"y":3},"b":0})"},
      {R"({"a": [1, 2], "b": 0, "a": null})", R"({"a":null,"b":0})"},
      {R"({"a": {}, "a": []})", R"({"a":[]})"},
      {R"([{"a": 1}, {"a": 2, "b": 3, "a": 4}, {"b": 5}])", R"([{"a":1},{"a":4,"b":3},{"b":5}])"},
      {R"({"o": {"k": 1, "k": 2}, "k": 3, "o": {"k": 4, "j": 5, "k": 6}})", R"({"o":{"k":6,"j":5},"k":3})"},
      {R"({"ab": 1, "a\u0062": 2, "\u952e": 3, "键": 4})", R"({"ab":2,"键":4})"},
      {R"({"": 1, "": 2})", R"({"":2})"},
  };
  for (const auto& c : cases) {
    const auto read = parse_store_text(c.text);
    ASSERT_TRUE(read.has_value()) << c.text;
    EXPECT_EQ(read->dump(), c.kept) << c.text;
  }
  // A long integer that replaces a member keeps its digits.
  EXPECT_EQ(dump_store_json(*parse_store_text(R"({"n": 1, "m": 2, "n": 123456789012345678901234567890})")),
            "{\r\n  \"n\": 123456789012345678901234567890,\r\n  \"m\": 2\r\n}");
}

// The text of an object of `count` members and the compact text of the
// value it reads to. The keys come in an order that is neither sorted nor
// that of any hash ("k" and a number), and every third key is read once more
// two members later, written with its "k" escaped, with a text value that
// replaces the number; the first key is read a third time at the end.
struct ManyMembers {
  std::string text;
  std::string compact;
};

ManyMembers many_members(int count, int salt) {
  const auto key = [&](int i) { return std::to_string((i * 7919 + salt) % count); };
  std::vector<std::string> values;
  std::string text = "{";
  const auto member = [&](std::string_view name, const std::string& value) {
    text += concat({text.size() > 1 ? ", \"" : "\"", name, "\": ", value});
  };
  // Texts joined by concat: GCC 12 at -O3 warns falsely (-Wrestrict) about a
  // short literal put before a string with operator+.
  for (int i = 0; i < count; ++i) {
    member(concat({"k", key(i)}), std::to_string(i));
    values.push_back(std::to_string(i));
    if (i % 3 == 2) {
      const std::string again = concat({"\"again ", std::to_string(i - 2), "\""});
      member(concat({"\\u006b", key(i - 2)}), again);
      values[static_cast<std::size_t>(i - 2)] = again;
    }
  }
  member(concat({"k", key(0)}), "\"last\"");
  values[0] = "\"last\"";
  text += "}";
  std::string compact = "{";
  for (int i = 0; i < count; ++i)
    compact += concat({i ? ",\"k" : "\"k", key(i), "\":", values[static_cast<std::size_t>(i)]});
  compact += "}";
  return {text, compact};
}

// Objects of a few to many members, at the root and nested, with keys read
// again: the members keep the place where their key first stood and take the
// last value read for it, whatever the object's size.
TEST(StoreJsonReader, ManyMembersKeepTheirFirstPlaceAndLastValue) {
  for (const int count : {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 65, 1000, 20000}) {
    SCOPED_TRACE(count);
    const ManyMembers root = many_members(count, 0);
    const auto read = parse_store_text(root.text);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->dump() == root.compact);
    EXPECT_EQ(store_text_kind(root.text), Json::value_t::object);

    // Nested: two such objects side by side in a list inside an object whose
    // own key "a" is read again after them, so the reader goes back to the
    // outer object after each one.
    const ManyMembers left = many_members(count, 1);
    const ManyMembers right = many_members(count, 2);
    const std::string text =
        concat({R"({"a": 0, "l": [)", left.text, ", ", right.text, R"(], "a": {"k0": 1, "k0": 2}})"});
    const auto nested = parse_store_text(text);
    ASSERT_TRUE(nested.has_value());
    EXPECT_TRUE(nested->dump() == concat({R"({"a":{"k0":2},"l":[)", left.compact, ",", right.compact, "]}"}));
  }
}

// Lists and objects inside each other, empty ones among them, and long
// integers at every level: each text reads to the value the writer writes
// back as the compact text (the writer keeps every kind: 1 and 1.0 differ).
TEST(StoreJsonReader, NestedListsAndObjectsReadWithEveryKindInPlace) {
  const std::string big = "123456789012345678901234567890";
  const struct {
    std::string text;
    std::string written;  // dump_store_json's text with the layout taken out
  } cases[] = {
      {"[]", "[]"},
      {"{}", "{}"},
      {"[[], {}, [[]], [{}], {\"a\": []}, {\"a\": {}}]", "[[],{},[[]],[{}],{\"a\":[]},{\"a\":{}}]"},
      {"[[1, [2, [3.0]]], {\"x\": [{\"y\": [true, null]}]}, \"s\"]",
       "[[1,[2,[3.0]]],{\"x\":[{\"y\":[true,null]}]},\"s\"]"},
      {"{\"l\": [{\"a\": 1}, {\"b\": [2, {}]}, []], \"o\": {\"p\": {\"q\": []}}, \"z\": 0}",
       "{\"l\":[{\"a\":1},{\"b\":[2,{}]},[]],\"o\":{\"p\":{\"q\":[]}},\"z\":0}"},
      // Long integers first, last and alone in lists and objects, at depth.
      {"[" + big + "]", "[" + big + "]"},
      {"[[" + big + ", -" + big + "], [[{\"n\": " + big + "}]]]",
       "[[" + big + ",-" + big + "],[[{\"n\":" + big + "}]]]"},
      {"{\"a\": {\"b\": [1, " + big + ", 2.5]}, \"c\": [[], " + big + "]}",
       "{\"a\":{\"b\":[1," + big + ",2.5]},\"c\":[[]," + big + "]}"},
      {"[{\"n\": 18446744073709551616, \"m\": 18446744073709551615, \"k\": -9223372036854775809}]",
       "[{\"n\":18446744073709551616,\"m\":18446744073709551615,\"k\":-9223372036854775809}]"},
  };
  const auto compact = [](std::string text) {
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (in_string && c == '\\') {
        out += text.substr(i++, 2);
        continue;
      }
      if (c == '"') in_string = !in_string;
      if (!in_string && (c == ' ' || c == '\r' || c == '\n')) continue;
      out.push_back(c);
    }
    return out;
  };
  for (const auto& c : cases) {
    const auto read = parse_store_text(c.text);
    ASSERT_TRUE(read.has_value()) << c.text;
    EXPECT_EQ(compact(dump_store_json(*read)), c.written) << c.text;
  }

  // The long integers are binary values of their own subtype where they stand.
  const auto v = parse_store_text("{\"a\": [[{\"n\": " + big + "}], -" + big + "]}");
  ASSERT_TRUE(v.has_value());
  const Json& n = (*v)["a"][0][0]["n"];
  ASSERT_TRUE(n.is_binary());
  EXPECT_EQ(n.get_binary().subtype(), kLongIntegerSubtype);
  EXPECT_EQ(std::string(n.get_binary().begin(), n.get_binary().end()), big);
  ASSERT_TRUE((*v)["a"][1].is_binary());
  EXPECT_EQ(std::string((*v)["a"][1].get_binary().begin(), (*v)["a"][1].get_binary().end()), "-" + big);
  // Numbers within 64 bits keep their own kinds.
  const auto kinds = parse_store_text("[[1, -1, 18446744073709551615, 1.0]]");
  ASSERT_TRUE(kinds.has_value());
  EXPECT_TRUE((*kinds)[0][0].is_number_unsigned());
  EXPECT_TRUE((*kinds)[0][1].is_number_integer());
  EXPECT_TRUE((*kinds)[0][2].is_number_unsigned());
  EXPECT_TRUE((*kinds)[0][3].is_number_float());
}

// `depth` lists or objects inside each other (objects under the key "k",
// taking turns with lists when `mixed`), around `inner`.
std::string nested(int depth, const std::string& inner, bool objects, bool mixed = false) {
  std::string open;
  std::string close;
  for (int i = 0; i < depth; ++i) {
    const bool object = mixed ? i % 2 == 1 : objects;
    open += object ? "{\"k\": " : "[";
    close += object ? '}' : ']';
  }
  std::reverse(close.begin(), close.end());
  return concat({open, inner, close});
}

// The deepest nesting of lists and objects in `value`.
int depth_of(const Json& value) {
  if (!value.is_structured()) return 0;
  int deepest = 0;
  for (const Json& item : value) deepest = std::max(deepest, depth_of(item));
  return deepest + 1;
}

TEST(StoreJsonReader, NestingIsReadUpTo512DeepAndRefusedBeyond) {
  const std::string big = "123456789012345678901234567890";
  const struct {
    const char* what;
    std::string text;
    int depth;  // of the value read; 0: the text is refused
  } cases[] = {
      {"512 lists", nested(512, "1", false), 512},
      {"513 lists", nested(513, "1", false), 0},
      {"512 objects", nested(512, "1", true), 512},
      {"513 objects", nested(513, "1", true), 0},
      {"512 mixed, an empty list innermost", nested(511, "[]", false, true), 512},
      {"513 mixed, an empty object innermost", nested(512, "{}", false, true), 0},
      {"a long integer 512 deep", nested(512, big, true, true), 512},
      {"a long integer 513 deep", nested(513, big, true, true), 0},
      // The depth falls again as lists close: siblings 511 deep are fine.
      {"two 511-deep members of one list", concat({"[", nested(511, "1", false), ", ", nested(511, "2", true), "]"}),
       512},
      {"a 512-deep member of a list", "[0, " + nested(512, "1", false) + "]", 0},
      {"the deep one after a shallow one", "{\"a\": [1], \"b\": " + nested(512, "{}", true) + "}", 0},
      // Brackets in strings are text, not nesting.
      {"brackets in a string", "[\"" + std::string(2000, '[') + "\"]", 1},
      {"brackets in a key", "{\"" + std::string(2000, '{') + "\": 1}", 1},
  };
  for (const auto& c : cases) {
    const auto read = parse_store_text(c.text);
    EXPECT_EQ(read ? depth_of(*read) : 0, c.depth) << c.what;
    EXPECT_EQ(store_text_kind(c.text).has_value(), c.depth != 0) << c.what;
  }
  // The innermost value is read as written.
  const auto deep = parse_store_text(nested(512, big, true));
  ASSERT_TRUE(deep.has_value());
  const Json* inner = &*deep;
  while (inner->is_object()) inner = &(*inner)["k"];
  EXPECT_EQ(dump_store_json(*inner), big);
}

// The check without building a value refuses what the reader refuses and
// names the kind of what it reads.
TEST(StoreJsonReader, KindCheckAgreesWithTheReader) {
  const std::string texts[] = {
      "{}",
      " {\"a\": [1, {\"b\": null}]} ",
      "[]",
      "[{}]",
      "\"x\"",
      "0",
      "-5",
      "18446744073709551615",
      "123456789012345678901234567890",
      "1.5",
      "true",
      "null",
      "\xEF\xBB\xBF{}",
      "",
      "{} {}",
      "{\"a\": 1,}",
      "[1,]",
      "{\"a\": ",
      "{\"a\": \"\xff\"}",
      "1e400",
      "{\"a\": 1} x",
      std::string("\xFF\xFE{\0}\0", 6),
  };
  for (const std::string& text : texts) {
    const auto read = parse_store_text(text);
    const auto kind = store_text_kind(text);
    ASSERT_EQ(kind.has_value(), read.has_value()) << text;
    if (read) {
      EXPECT_EQ(*kind, read->type()) << text;
    }
  }
  EXPECT_EQ(store_text_kind("[{}]"), Json::value_t::array);
  EXPECT_EQ(store_text_kind("{\"a\": []}"), Json::value_t::object);
  EXPECT_EQ(store_text_kind("-123456789012345678901234567890"), Json::value_t::binary);
}

TEST(StoreRecordFormats, RecordIdIsShortestSecondsWithAPoint) {
  const struct {
    long long seconds;
    long long micros;
    const char* id;
  } cases[] = {
      {1718000000, 123456, "1718000000.123456"},
      {1718000000, 500000, "1718000000.5"},
      {1718000000, 0, "1718000000.0"},
      {1718000000, 1, "1718000000.000001"},
      {1718000000, 999999, "1718000000.999999"},
      {1718000000, 120000, "1718000000.12"},
      {0, 0, "0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(record_id(at(c.seconds, c.micros)), c.id);
  // Sub-microsecond parts are dropped, not rounded.
  EXPECT_EQ(record_id(at(1718000000, 5) + nanoseconds(999)), "1718000000.000005");
  EXPECT_EQ(format_fixed_shortest(1e20), "100000000000000000000.0");
}

TEST(StoreRecordFormats, TimeStampIsLocalIsoWithMicrosecondsOnlyWhenSet) {
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(time_stamp(at(1718011805, 250000)), "2024-06-10T09:30:05.250000");
  EXPECT_EQ(time_stamp(at(1718011805, 0)), "2024-06-10T09:30:05");
  EXPECT_EQ(time_stamp(at(1718011805, 1)), "2024-06-10T09:30:05.000001");
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  EXPECT_EQ(time_stamp(at(1718011805, 0)), "2024-06-10T17:30:05");
  if (old_tz) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(StoreTruth, EmptyAndZeroValuesAreFalseAndAllOthersTrue) {
  EXPECT_FALSE(is_truthy(nullptr));
  EXPECT_FALSE(is_truthy(false));
  EXPECT_FALSE(is_truthy(0));
  EXPECT_FALSE(is_truthy(0.0));
  EXPECT_FALSE(is_truthy(""));
  EXPECT_FALSE(is_truthy(Json::array()));
  EXPECT_FALSE(is_truthy(Json::object()));
  EXPECT_TRUE(is_truthy(true));
  EXPECT_TRUE(is_truthy(-1));
  EXPECT_TRUE(is_truthy(0.5));
  EXPECT_TRUE(is_truthy("0"));
  EXPECT_TRUE(is_truthy(Json::array({0})));
  EXPECT_TRUE(is_truthy(Json::object({{"a", nullptr}})));
}

}  // namespace
}  // namespace quernly::store
