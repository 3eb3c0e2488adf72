// The store's JSON text form: the writer's exact output, the reader's refusals,
// record ids and time stamps.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "utils/json_store.h"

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

TEST(StoreJsonReader, DuplicateKeysKeepFirstPlaceAndLastValue) {
  const auto v = parse_store_text("{\"a\": 1, \"b\": 2, \"a\": 3}");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(dump_store_json(*v), "{\r\n  \"a\": 3,\r\n  \"b\": 2\r\n}");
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
