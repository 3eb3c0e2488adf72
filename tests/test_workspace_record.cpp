// The workspace record: its stored form (keys in order, the field data the
// workspace keeps), the round trip, and how stored objects of the wrong shape
// read back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/workspace_record.h"

namespace quernly {
namespace {

using Json = store::Json;

// Lists the keys in the order the object yields them, so comparing the result with a list checks
// the order as well as the names.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// A record as the window fills it: every member set, mappings and orders as
// the field area keeps them.
WorkspaceRecord full_record() {
  // The optional texts cover both kinds of nothing: output_dir is an empty text, current_preset_id
  // has no value. They are stored differently and must not turn into each other on the way back.
  WorkspaceRecord record;
  record.template_dir = "/模板";
  record.output_dir = "";
  record.field_values = FieldValues{{"金额", "10"}, {"大写", "壹拾元整"}, {"签订日期", "2026年04月18日"}};
  record.field_mappings = Json{{"金额", {{"target", "大写"}}}};
  record.marker_categories =
      MarkerCategories{{"金额", FieldType::REQUIRED}, {"大写", FieldType::SYSTEM_AUTO}, {"备注", FieldType::OPTIONAL}};
  // In these initializers a list made up of key and value pairs becomes an object, and other lists
  // become arrays. So {"签订日期", "大写"} is an array of two names, while {{"target", "大写"}} above is
  // an object with one key.
  record.field_orders = Json{{"requiredGroup", {"金额"}}, {"autoGroup", {"签订日期", "大写"}}};
  record.current_template_id = "1718000000.5";
  record.current_preset_id = std::nullopt;
  // Holds only members that survive writing and reading, or the round trip would not give an equal
  // record. One card has all three of them and the other just its function.
  record.field_data =
      Json{{"大写", {{"auto_function", "amount_to_upper"}, {"auto_params", Json::object()}, {"placeholder_spaces", 0}}},
           {"签订日期", {{"auto_function", "date_upper"}}}};
  return record;
}

TEST(WorkspaceRecord, IsStoredWithItsKeysInOrderAndReadsBackTheSame) {
  const WorkspaceRecord record = full_record();
  const Json stored = workspace_to_json(record);
  EXPECT_EQ(keys_of(stored), (std::vector<std::string>{"template_dir", "output_dir", "field_values", "field_mappings",
                                                       "marker_categories", "field_orders", "current_template_id",
                                                       "current_preset_id", "field_data"}));
  // Comparing the dumped text also fixes the order of the entries, which stay as they were
  // inserted.
  EXPECT_EQ(stored["field_values"].dump(), R"({"金额":"10","大写":"壹拾元整","签订日期":"2026年04月18日"})");
  EXPECT_EQ(stored["marker_categories"].dump(), R"({"金额":"REQUIRED","大写":"SYSTEM_AUTO","备注":"OPTIONAL"})");
  EXPECT_EQ(stored["output_dir"], "") << "an empty folder is a text, not none";
  EXPECT_TRUE(stored["current_preset_id"].is_null());
  EXPECT_EQ(workspace_from_json(stored), record);

  // Without field data the key is not written, and none comes back.
  WorkspaceRecord without = record;
  without.field_data.reset();
  const Json older = workspace_to_json(without);
  // Field data differs here from the optional texts: a text without a value is written as null,
  // but missing field data leaves its key out altogether.
  EXPECT_FALSE(older.contains("field_data"));
  EXPECT_EQ(workspace_from_json(older), without);

  // The empty record: texts as null, maps as {}.
  EXPECT_EQ(workspace_to_json(WorkspaceRecord{}).dump(),
            R"({"template_dir":null,"output_dir":null,"field_values":{},"field_mappings":{},)"
            R"("marker_categories":{},"field_orders":{},"current_template_id":null,"current_preset_id":null})");
}

// The stored form of the record is the one the store's named-argument save
// writes for the same state in stored form.
TEST(WorkspaceRecord, TypedAndStoredFormArgumentsGiveOneObject) {
  // Values and categories are where the two forms differ: the record holds typed maps and
  // FieldType values, the argument form plain objects and the category names as text. The other
  // members are passed on as they are.
  const WorkspaceRecord record = full_record();
  EXPECT_EQ(workspace_to_json(record),
            workspace_to_json(record.template_dir, record.output_dir,
                              Json{{"金额", "10"}, {"大写", "壹拾元整"}, {"签订日期", "2026年04月18日"}},
                              record.field_mappings,
                              Json{{"金额", "REQUIRED"}, {"大写", "SYSTEM_AUTO"}, {"备注", "OPTIONAL"}},
                              record.field_orders, record.current_template_id, record.current_preset_id,
                              *record.field_data));
  // With nothing set, a null passed for one of the maps must come out as {}, as in the empty
  // record, and a null for the field data must leave its key out.
  EXPECT_EQ(workspace_to_json(WorkspaceRecord{}),
            workspace_to_json(std::nullopt, std::nullopt, nullptr, nullptr, nullptr, nullptr, std::nullopt,
                              std::nullopt, nullptr));
}

// Of each card's field data only what decides how the card behaves is
// written; the value and the mapping source are kept elsewhere.
TEST(WorkspaceRecord, WritesOnlyTheFieldDataMembersThatDecideHowACardBehaves) {
  struct Case {
    const char* name;
    Json field_data;
    const char* written;
  };
  // Writing filters by member name alone: auto_function, auto_params and placeholder_spaces stay,
  // the rest is dropped. Types are not looked at, so an auto_function of 5 is written as it is; it
  // is reading that discards it.
  const std::vector<Case> cases{
      {"no cards", Json::object(), "{}"},
      {"a whole card entry",
       Json{{"大写",
             {{"value", "壹拾元整"},
              {"template_name", "合同"},
              {"auto_function", "amount_to_upper"},
              {"auto_params", {{"k", 1}}},
              {"placeholder_spaces", 4},
              {"mapped_from", "金额"},
              {"mapping_rule", "custom"}}}},
       R"({"大写":{"auto_function":"amount_to_upper","auto_params":{"k":1},"placeholder_spaces":4}})"},
      {"members as they are, missing ones left out", Json{{"甲", {{"auto_function", 5}, {"value", "x"}}}},
       R"({"甲":{"auto_function":5}})"},
      {"an entry that is no map stays as an empty one", Json{{"甲", "time"}, {"乙", Json::object()}},
       R"({"甲":{},"乙":{}})"},
      {"field data that is no map", Json("time"), "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkspaceRecord record;
    record.field_data = c.field_data;
    // Field data that is set is written even when nothing is left of it: an empty map and the text
    // "time" both give {}, unlike field data that is not set, which writes no key.
    EXPECT_EQ(workspace_to_json(record)["field_data"].dump(), c.written);
  }
}

// Nothing of the wrong shape is taken and nothing fails: each member that is
// absent or of the wrong kind reads as none or empty, on its own.
TEST(WorkspaceRecord, ReadsEveryMemberOfTheWrongShapeAsNoneOrEmpty) {
  struct Case {
    const char* name;
    Json stored;
    WorkspaceRecord expected;
  };
  // These first cases all read back as the empty record, whether the whole value or just its
  // members have the wrong kind. Nothing is unwrapped or converted: a list holding "1.5" is no id.
  // The vector is not const because the blocks below add the cases whose expected record takes
  // several steps to fill.
  std::vector<Case> cases{
      {"a list", Json::array({1, 2}), {}},
      {"a text", Json("workspace"), {}},
      {"null", Json(nullptr), {}},
      {"an object without known keys", Json{{"only", 1}}, {}},
      {"texts of other kinds",
       Json{{"template_dir", 5},
            {"output_dir", nullptr},
            {"current_template_id", Json::array({"1.5"})},
            {"current_preset_id", Json::object()}},
       {}},
      {"maps of other kinds",
       Json{{"field_values", "甲"},
            {"field_mappings", Json::array({1})},
            {"marker_categories", "REQUIRED"},
            {"field_orders", 3}},
       {}},
  };
  {
    // Only a real text counts as a value, and the empty one is real: template_dir comes back as ""
    // and not as none.
    WorkspaceRecord texts;
    texts.template_dir = "";
    texts.output_dir = "/o";
    texts.current_template_id = "1.5";
    texts.current_preset_id = "p";
    cases.push_back(
        {"texts, the empty one included",
         Json{{"template_dir", ""}, {"output_dir", "/o"}, {"current_template_id", "1.5"}, {"current_preset_id", "p"}},
         texts});
  }
  {
    // Entries are judged one by one: 5, null and the list are dropped with their keys, while the
    // empty text stays, so 甲 and 丁 remain of five.
    WorkspaceRecord values;
    values.field_values = FieldValues{{"甲", "a"}, {"丁", ""}};
    cases.push_back({"only the text values",
                     Json{{"field_values", {{"甲", "a"}, {"乙", 5}, {"丙", nullptr}, {"丁", ""}, {"戊", {"x"}}}}},
                     values});
  }
  {
    // Unlike field values, an entry with a bad category keeps its key and falls back to REQUIRED.
    // The names are matched with their case, so "optional" becomes REQUIRED as well.
    WorkspaceRecord typed;
    typed.marker_categories = MarkerCategories{{"甲", FieldType::OPTIONAL},
                                               {"乙", FieldType::REQUIRED},
                                               {"丙", FieldType::REQUIRED},
                                               {"丁", FieldType::REQUIRED},
                                               {"戊", FieldType::SYSTEM_AUTO}};
    cases.push_back(
        {"a category that names no field type is REQUIRED",
         Json{{"marker_categories",
               {{"甲", "OPTIONAL"}, {"乙", "WHATEVER"}, {"丙", 5}, {"丁", "optional"}, {"戊", "SYSTEM_AUTO"}}}},
         typed});
  }
  {
    // For these two members only the outer value has to be a map; what is inside passes through
    // unchecked, even a target of 5 or a text in place of a list. Code that uses them must expect
    // such entries.
    WorkspaceRecord as_stored;
    as_stored.field_mappings =
        Json{{"甲", {{"target", "乙"}}}, {"丙", "no map"}, {"丁", {{"target", 5}, {"rule", "x"}}}};
    as_stored.field_orders = Json{{"requiredGroup", "甲"}, {"other", {1, 2}}};
    cases.push_back({"mappings and orders as stored",
                     Json{{"field_mappings", as_stored.field_mappings}, {"field_orders", as_stored.field_orders}},
                     as_stored});
  }
  // A field_data key that is present but holds no map, null included, reads as an empty map. Only
  // a missing key reads as no field data, so the two cases stay distinct.
  for (const Json& shape : {Json("amount_to_upper"), Json::array({"amount_to_upper"}), Json(nullptr)}) {
    WorkspaceRecord empty_data;
    empty_data.field_data = Json::object();
    cases.push_back({"field data that is no map", Json{{"field_data", shape}}, empty_data});
  }
  {
    // Three of the seven stored cards survive. 大写 loses just its value, and its 2.5 shows that
    // placeholder_spaces need not be whole. 签订日期 loses the function 5 and the spaces "3", which is
    // a text, but keeps its parameters. 备注 keeps "none", which counts as a function name, and
    // loses parameters that are no map.
    WorkspaceRecord kept;
    kept.field_data =
        Json{{"大写", {{"auto_function", "amount_to_upper"}, {"auto_params", {{"k", 1}}}, {"placeholder_spaces", 2.5}}},
             {"签订日期", {{"auto_params", {{"k", 1}}}}},
             {"备注", {{"auto_function", "none"}}}};
    // A card left without any usable member disappears, whereas writing keeps it as an empty
    // entry. That removes 金额 with its unknown function, 乙 because function names are matched with
    // their case, and 丙 and 丁, which are no maps.
    cases.push_back(
        {"field data member by member",
         Json{{"field_data",
               {{"大写",
                 {{"auto_function", "amount_to_upper"},
                  {"auto_params", {{"k", 1}}},
                  {"placeholder_spaces", 2.5},
                  {"value", "不取"}}},
                {"签订日期", {{"auto_function", 5}, {"auto_params", {{"k", 1}}}, {"placeholder_spaces", "3"}}},
                {"备注", {{"auto_function", "none"}, {"auto_params", "x"}}},
                {"金额", {{"auto_function", "no_such_function"}, {"mapped_from", "甲"}}},
                {"乙", {{"auto_function", "Amount_To_Upper"}}},
                {"丙", "time"},
                {"丁", Json::array({"time"})}}}},
         kept});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The members are compared one at a time and not as whole records, so a failure names the
    // member that went wrong.
    const WorkspaceRecord read = workspace_from_json(c.stored);
    EXPECT_EQ(read.template_dir, c.expected.template_dir);
    EXPECT_EQ(read.output_dir, c.expected.output_dir);
    EXPECT_EQ(read.field_values, c.expected.field_values);
    EXPECT_EQ(read.field_mappings, c.expected.field_mappings);
    EXPECT_EQ(read.marker_categories, c.expected.marker_categories);
    EXPECT_EQ(read.field_orders, c.expected.field_orders);
    EXPECT_EQ(read.current_template_id, c.expected.current_template_id);
    EXPECT_EQ(read.current_preset_id, c.expected.current_preset_id);
    EXPECT_EQ(read.field_data, c.expected.field_data);
  }
}

}  // namespace
}  // namespace quernly
