// The command line's parts, called directly: the mode choice, the option
// parser (values, what each option sets, usage errors, help layout), the field
// file reader with its value texts, `--field` items and the date and time
// defaults.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/paths.h"
#include "platform/process_start.h"
#include "quernly_version.h"
#include "test_support.h"
#include "utils/cli_handler.h"
#include "utils/cli_options.h"
#include "utils/cli_output.h"
#include "utils/clock.h"
#include "utils/field_file.h"
#include "utils/program_exit.h"

namespace quernly {
namespace {

using fixture::TempDir;
using fixture::write_bytes;

// What a call wrote and how it ended.
struct Outcome {
  std::optional<int> exit_status;  // set when it asked to end the program
  std::string out;
  std::string err;
};

template <class F>
Outcome capture(F&& f) {
  Outcome o;
  std::ostringstream out;
  std::ostringstream err;
  auto* old_out = std::cout.rdbuf(out.rdbuf());
  auto* old_err = std::cerr.rdbuf(err.rdbuf());
  try {
    f();
  } catch (const ExitRequest& request) {
    o.exit_status = request.status;
  } catch (...) {
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    throw;
  }
  std::cout.rdbuf(old_out);
  std::cerr.rdbuf(old_err);
  o.out = out.str();
  o.err = err.str();
  return o;
}

// --- Mode choice --------------------------------------------------------------

TEST(HasCliArgs, ChoosesTheCommandLineForAnyArgumentNotMeantForQt) {
  struct Case {
    std::vector<std::string> args;
    bool cli;
  };
  const Case cases[] = {
      {{}, false},
      {{"-reverse"}, false},
      {{"-stylesheet=dark.qss"}, false},
      {{"-platform=offscreen"}, false},
      {{"-styles"}, false},  // begins with "-style"
      {{"-reverse", "-qwindowtitle", "-screens"}, false},
      {{"-platform", "offscreen"}, true},  // the separate value begins with no prefix
      {{"--platform"}, true},
      {{"-Platform"}, true},  // compared case-sensitively
      {{"--help"}, true},
      {{"-h"}, true},
      {{"-v"}, true},
      {{""}, true},
      {{"template.docx"}, true},
      {{"-reverse", "--help"}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_cli_args(c.args), c.cli) << testing::PrintToString(c.args);
  }
}

TEST(HasCliArgs, QtPrefixesAreTheTenOfTheQtOptionsInOrder) {
  const std::vector<std::string_view> expected = {"-platform",     "-plugin",  "-style",           "-stylesheet",
                                                  "-widgetcount",  "-reverse", "-qwindowgeometry", "-qwindowicon",
                                                  "-qwindowtitle", "-screens"};
  EXPECT_EQ(std::vector<std::string_view>(qt_args.begin(), qt_args.end()), expected);
  EXPECT_EQ(VERSION, "4.0.0");
}

TEST(Version, TheCommandLineAndTheAboutBoxTakeTheirTextsFromTheOneDeclaredVersion) {
  EXPECT_EQ(VERSION, kProgramVersion);
  EXPECT_EQ(std::string_view(QUERNLY_VERSION), kProgramVersion);
  EXPECT_EQ(kProgramVersionMajorMinor, "4.0");
  EXPECT_EQ(std::string_view(QUERNLY_VERSION_MAJOR_MINOR), kProgramVersionMajorMinor);
  EXPECT_TRUE(VERSION.starts_with(std::string(kProgramVersionMajorMinor) + "."));
}

// --- Option values --------------------------------------------------------------------

std::string show(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "-"; }

// A one-line picture of parsed options, so a failure shows all of them.
std::string describe(const CliArgs& a) {
  std::string fields = "-";
  if (a.field) {
    fields = "[";
    for (std::size_t i = 0; i < a.field->size(); ++i) fields += (i ? "|" : "") + (*a.field)[i];
    fields += "]";
  }
  return "list=" + show(a.list_fields) + " template=" + show(a.template_) + " dir=" + show(a.template_dir) +
         " field=" + fields + " file=" + show(a.field_file) + " out_dir='" + a.output_dir + "'" +
         " out_file=" + show(a.output_file) + " execute=" + (a.execute ? "1" : "0");
}

TEST(ParseArgs, StoresEachValueAsTyped) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const std::string none = "list=- template=- dir=- field=- file=- out_dir='output' out_file=- execute=0";
  const Case cases[] = {
      {{}, none},
      {{"--template", "a.docx", "--template", "b.docx"},
       "list=- template='b.docx' dir=- field=- file=- out_dir='output' out_file=- execute=0"},
      {{"--field", "a=1", "--field=b=2", "--field", ""},
       "list=- template=- dir=- field=[a=1|b=2|] file=- out_dir='output' out_file=- execute=0"},
      {{"-e", "--output-dir", "out", "--output-file=x.docx", "--field-file", "f.json"},
       "list=- template=- dir=- field=- file='f.json' out_dir='out' out_file='x.docx' execute=1"},
      // Shortened long options, and exact names that also begin longer ones.
      {{"--list", "t.docx", "--exec", "--template-d", "d", "--field-f", "f.json", "--output-f", "o.docx"},
       "list='t.docx' template=- dir='d' field=- file='f.json' out_dir='output' out_file='o.docx' execute=1"},
      {{"--field", "x=1", "--template", "t.docx"},
       "list=- template='t.docx' dir=- field=[x=1] file=- out_dir='output' out_file=- execute=0"},
      // Negative numbers, "-" alone, empty texts and dashed texts with a blank are values.
      {{"--template", "-5", "--template-dir", "-1.5", "--output-dir", "-", "--field", "-x y"},
       "list=- template='-5' dir='-1.5' field=[-x y] file=- out_dir='-' out_file=- execute=0"},
      {{"--template", "", "--output-dir="}, "list=- template='' dir=- field=- file=- out_dir='' out_file=- execute=0"},
      // The joined form takes the text after the first "=".
      {{"--field=备注=a=b", "--output-file==x"},
       "list=- template=- dir=- field=[备注=a=b] file=- out_dir='output' out_file='=x' execute=0"},
      {{"--execute", "--execute"}, "list=- template=- dir=- field=- file=- out_dir='output' out_file=- execute=1"},
  };
  for (const auto& c : cases) {
    const auto outcome = capture([&] { EXPECT_EQ(describe(parse_args(c.args, "Quernly")), c.expected); });
    EXPECT_FALSE(outcome.exit_status) << testing::PrintToString(c.args) << "\n" << outcome.err;
    EXPECT_EQ(outcome.out + outcome.err, "");
  }
}

// The tokens of `describe(parsed)` that differ from those of the defaults.
std::vector<std::string> changed_members(const CliArgs& parsed) {
  const auto tokens = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string token; in >> token;) out.push_back(token);
    return out;
  };
  const auto got = tokens(describe(parsed));
  const auto defaults = tokens(describe(CliArgs{}));
  std::vector<std::string> changed;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (i >= defaults.size() || got[i] != defaults[i]) changed.push_back(got[i]);
  }
  return changed;
}

TEST(ParseArgs, EveryOptionOfTheTableGivenAloneSetsItsOwnMemberAndNoOther) {
  // What each option sets, as `describe` shows it, for the value "v". An option
  // added to the table needs its line here; `execute` is set by one option only.
  const std::map<CliOptionId, std::string> sets = {
      {CliOptionId::ListFields, "list='v'"},     {CliOptionId::Template, "template='v'"},
      {CliOptionId::TemplateDir, "dir='v'"},     {CliOptionId::Field, "field=[v]"},
      {CliOptionId::FieldFile, "file='v'"},      {CliOptionId::OutputDir, "out_dir='v'"},
      {CliOptionId::OutputFile, "out_file='v'"}, {CliOptionId::Execute, "execute=1"},
  };
  std::set<CliOptionId> seen;
  for (const auto& option : cli_options()) {
    seen.insert(option.id);
    for (const auto name : option.names) {
      // A switch alone; an option with a value in both of its forms.
      std::vector<std::vector<std::string>> forms = {{std::string(name)}};
      if (!option.metavar.empty()) forms = {{std::string(name), "v"}, {std::string(name) + "=v"}};
      for (const auto& args : forms) {
        SCOPED_TRACE(testing::PrintToString(args));
        std::optional<CliArgs> parsed;
        const auto outcome = capture([&] { parsed = parse_args(args, "Quernly"); });
        if (option.id == CliOptionId::Help || option.id == CliOptionId::Version) {
          // They act and end the program; they set nothing.
          EXPECT_EQ(outcome.exit_status, 0);
          EXPECT_EQ(outcome.out, option.id == CliOptionId::Help ? format_help("Quernly") : "Quernly v4.0.0\n");
          EXPECT_FALSE(parsed);
          continue;
        }
        ASSERT_TRUE(parsed) << "ended with " << outcome.exit_status.value_or(-1) << "\n" << outcome.err;
        EXPECT_EQ(outcome.out + outcome.err, "");
        const auto expected = sets.find(option.id);
        if (expected == sets.end()) {
          ADD_FAILURE() << "no member named for option " << name << ": " << describe(*parsed);
          continue;
        }
        EXPECT_EQ(changed_members(*parsed), std::vector<std::string>{expected->second});
      }
    }
  }
  // Every member has its option in the table.
  for (const auto& [id, member] : sets) EXPECT_TRUE(seen.contains(id)) << member;
}

TEST(ParseArgs, AnOptionTheParserCannotActOnIsAFaultThatSetsNothing) {
  struct Case {
    CliOptionId id;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {static_cast<CliOptionId>(1000), std::nullopt},  // an option without a case
      {static_cast<CliOptionId>(1000), "v"},
      {CliOptionId::Execute, "v"},  // a switch given a value
      {CliOptionId::Help, "v"},
      {CliOptionId::Template, std::nullopt},  // an option with a value given none
      {CliOptionId::Field, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.id) << " " << c.value.value_or("<none>"));
    CliArgs args;
    const auto outcome = capture([&] { EXPECT_THROW(apply_option(args, c.id, c.value, "Quernly"), std::logic_error); });
    EXPECT_FALSE(outcome.exit_status);
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_EQ(describe(args), describe(CliArgs{}));
  }
}

TEST(ParseArgs, UsageErrorsGoToStandardErrorWithStatus2) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"template.docx"}, "unrecognized arguments: template.docx"},
      {{"-platform", "offscreen"}, "unrecognized arguments: -platform offscreen"},
      {{"a", "--bogus", "-5", "", "--execute", "b"}, "unrecognized arguments: a --bogus -5  b"},
      {{"-ev"}, "unrecognized arguments: -ev"},
      {{"--", "x"}, "unrecognized arguments: -- x"},
      {{"--templ"}, "ambiguous option: --templ could match --template, --template-dir"},
      {{"--output=x"}, "ambiguous option: --output=x could match --output-dir, --output-file"},
      {{"--f", "a=1"}, "ambiguous option: --f could match --field, --field-file"},
      // Reported when reached, ahead of unrecognized arguments seen earlier.
      {{"stray", "--t"}, "ambiguous option: --t could match --template, --template-dir"},
      {{"--template"}, "argument --template: expected one argument"},
      {{"--template", "--help"}, "argument --template: expected one argument"},
      {{"--field", "-x"}, "argument --field: expected one argument"},
      {{"--list", "--templ"}, "argument --list-fields: expected one argument"},
      {{"--output-dir", "--bogus"}, "argument --output-dir: expected one argument"},
      {{"--execute=yes"}, "argument -e/--execute: ignored explicit argument 'yes'"},
      {{"--exec="}, "argument -e/--execute: ignored explicit argument ''"},
      {{"-h=1"}, "argument -h/--help: ignored explicit argument '1'"},
      {{"--vers=it's"}, "argument -v/--version: ignored explicit argument \"it's\""},
  };
  const std::string usage = format_usage("Quernly");
  for (const auto& c : cases) {
    const auto outcome = capture([&] { parse_args(c.args, "Quernly"); });
    EXPECT_EQ(outcome.exit_status, 2) << testing::PrintToString(c.args);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, usage + "Quernly: error: " + c.message + "\n") << testing::PrintToString(c.args);
  }
}

TEST(ParseArgs, HelpAndVersionActWhenReachedAndEndWithStatus0) {
  struct Case {
    std::vector<std::string> args;
    bool help;  // else version
  };
  const Case cases[] = {
      {{"--help"}, true},
      {{"-h"}, true},
      {{"--he"}, true},
      {{"--help", "--template"}, true},
      {{"--help", "--templ"}, true},
      {{"stray", "--help"}, true},  // unrecognized only after the whole pass
      {{"--template", "x", "-h"}, true},
      {{"-v"}, false},
      {{"--version"}, false},
      {{"--ver"}, false},
      {{"-v", "-h"}, false},
      {{"-v", "--execute=1"}, false},
  };
  for (const auto& c : cases) {
    const auto outcome = capture([&] { parse_args(c.args, "Quernly"); });
    EXPECT_EQ(outcome.exit_status, 0) << testing::PrintToString(c.args);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, c.help ? format_help("Quernly") : "Quernly v4.0.0\n") << testing::PrintToString(c.args);
  }
}

// With a standard output that takes nothing, as a full disk or a closed pipe
// would, help and version end with status 1 and the one standard-error line;
// the parser's usage errors, which write to standard error alone, keep 2.
TEST(ParseArgs, HelpAndVersionWhoseTextIsLostEndWithStatus1AndSaySoOnce) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string lost = "错误: 写入标准输出失败: " + std::generic_category().message(EIO) + "\n";
  const Case cases[] = {
      {{"--help"}, 1, lost},
      {{"-h"}, 1, lost},
      {{"--version"}, 1, lost},
      {{"-v"}, 1, lost},
      {{"--bogus"}, 2, format_usage("Quernly") + "Quernly: error: unrecognized arguments: --bogus\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    forget_lost_output();
    std::ostringstream err;
    // A stream without a buffer fails every write.
    auto* old_out = std::cout.rdbuf(nullptr);
    auto* old_err = std::cerr.rdbuf(err.rdbuf());
    std::optional<int> status;
    try {
      parse_args(c.args, "Quernly");
    } catch (const ExitRequest& request) {
      status = request.status;
    }
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    std::cout.clear();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(err.str(), c.err);
  }
  forget_lost_output();
}

// --- Help layout -------------------------------------------------------------------------

TEST(HelpLayout, UsageWrapsBetweenItemsAndCountsCharactersNotBytes) {
  EXPECT_EQ(format_usage("Quernly"),
            "usage: Quernly [-h] [-v] [--list-fields 模板路径] [--template 文件路径]\n"
            "               [--template-dir 目录路径] [--field 字段=值] [--field-file JSON文件路径]\n"
            "               [--output-dir 目录路径] [--output-file 文件名] [-e]\n");
  // A Chinese program name counts one per character.
  EXPECT_EQ(format_usage("填表"),
            "usage: 填表 [-h] [-v] [--list-fields 模板路径] [--template 文件路径]\n"
            "          [--template-dir 目录路径] [--field 字段=值] [--field-file JSON文件路径]\n"
            "          [--output-dir 目录路径] [--output-file 文件名] [-e]\n");
}

TEST(HelpLayout, AProgramNameBeyondThreeQuartersOfTheWidthStandsAlone) {
  const std::string p51(51, 'p');  // "usage: " + 51 = 58: still followed by the summary
  EXPECT_EQ(format_usage(p51).substr(0, 200),
            ("usage: " + p51 + " [-h] [-v]\n" + std::string(59, ' ') + "[--list-fields 模板路径]\n" +
             std::string(59, ' ') + "[--template 文件路径]\n")
                .substr(0, 200));
  const std::string p52(52, 'p');
  EXPECT_EQ(format_usage(p52),
            "usage: " + p52 + "\n" +
                "       [-h] [-v] [--list-fields 模板路径] [--template 文件路径] [--template-dir 目录路径]\n"
                "       [--field 字段=值] [--field-file JSON文件路径] [--output-dir 目录路径]\n"
                "       [--output-file 文件名] [-e]\n");
}

TEST(HelpLayout, NarrowerWidthsWrapTheUsageAndTheHelpTexts) {
  const std::string help = format_help("Quernly", 58);
  EXPECT_EQ(help.substr(0, help.find("\n\n") + 1),
            "usage: Quernly [-h] [-v] [--list-fields 模板路径]\n"
            "               [--template 文件路径] [--template-dir 目录路径]\n"
            "               [--field 字段=值] [--field-file JSON文件路径]\n"
            "               [--output-dir 目录路径] [--output-file 文件名]\n"
            "               [-e]\n");
  EXPECT_NE(help.find("  -v, --version         show program's version number and\n"
                      "                        exit\n"),
            std::string::npos)
      << help;
}

// --- Field file: value texts ----------------------------------------------------------------

// The texts of a one-member field file {"k": <json>}.
std::string value_text(const std::string& json) {
  const auto values = parse_field_json("{\"k\": " + json + "}");
  if (!values || !values->find("k")) return "<no value>";
  return *values->find("k");
}

TEST(FieldFile, TurnsEveryJsonValueIntoText) {
  struct Case {
    std::string json;
    std::string text;
  };
  const Case cases[] = {
      {R"("  甲方 ")", "  甲方 "},
      {R"("")", ""},
      {R"("a\"b\\c\/d\u00e9\ud83d\ude00")", "a\"b\\c/dé😀"},
      {"true", "True"},
      {"false", "False"},
      {"null", "None"},
      {"42", "42"},
      {"-7", "-7"},
      {"0", "0"},
      {"-0", "0"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-98765432109876543210", "-98765432109876543210"},
      {"2.5", "2.5"},
      {"1.0", "1.0"},
      {"1e3", "1000.0"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"1e15", "1000000000000000.0"},
      {"1E16", "1e+16"},
      {"1.5e-7", "1.5e-07"},
      {"1e400", "inf"},
      {"-1e400", "-inf"},
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"0.0", "0.0"},
      {"-0.0", "-0.0"},
      {"0.1", "0.1"},
      {"123456789.123456789", "123456789.12345679"},
      {"1.2345e20", "1.2345e+20"},
      {"1e100", "1e+100"},
      {"5e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"100000000000000000000.0", "1e+20"},
      {"[]", "[]"},
      {"{}", "{}"},
      {R"(["甲", 1, true, null])", "['甲', 1, True, None]"},
      {R"({"a": {"b": 1.5}})", "{'a': {'b': 1.5}}"},
      {R"(["a\tb", "\u3000"])", R"(['a\tb', '\u3000'])"},
      {R"([[1, [2.0, []]], {"x": [false]}])", "[[1, [2.0, []]], {'x': [False]}]"},
      {R"({"a": 1, "b": 2, "a": 3})", "{'a': 3, 'b': 2}"},
      {R"(["it's", "say \"hi\"", "both ' and \"", "back\\slash"])",
       R"(["it's", 'say "hi"', 'both \' and "', 'back\\slash'])"},
      {R"(["\n\r\u0000\u001f\u007f\u0085\u00a0\u00ad", " "])", R"(['\n\r\x00\x1f\x7f\x85\xa0\xad', ' '])"},
      {R"(["\u2028\u2029\u200b\ue000\ufeff\u0378\ud800", "\udbff\udfff"])",
       R"(['\u2028\u2029\u200b\ue000\ufeff\u0378\ud800', '\U0010ffff'])"},
      {R"(["é😀中文（全角）", "\u00e9"])", "['é😀中文（全角）', 'é']"},
      {R"({"": [1e400, -0.0, 12345678901234567890]})", "{'': [inf, -0.0, 12345678901234567890]}"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_text(c.json), c.text) << c.json;
}

TEST(FieldFile, KeepsKeysUnchangedInFileOrderAndLetsTheLastDuplicateWinInTheFirstPlace) {
  const auto values = parse_field_json(R"({" 名称": "x", "b": 1, "": "empty", "b": "last", "a": null})");
  ASSERT_TRUE(values);
  using Rows = std::vector<std::pair<std::string, std::string>>;
  const Rows expected = {{" 名称", "x"}, {"b", "last"}, {"", "empty"}, {"a", "None"}};
  EXPECT_EQ(Rows(values->begin(), values->end()), expected);
}

TEST(FieldFile, APlainStringKeepsNoLoneSurrogate) {
  const auto values = parse_field_json(R"({"k\udc00": "a\ud800b"})");
  ASSERT_TRUE(values);
  EXPECT_EQ(values->keys(), std::vector<std::string>{"k\xEF\xBF\xBD"});
  // clang-format off
  EXPECT_EQ(*values->begin(), (std::pair<std::string, std::string>{"k\xEF\xBF\xBD", "a\xEF\xBF\xBD" "b"}));
  // clang-format on
}

TEST(FieldFile, AWellFormedRootThatIsNoObjectGivesNoValues) {
  for (const std::string json : {"[]", "[{\"a\": 1}]", "\"text\"", "42", "null", " true "}) {
    EXPECT_FALSE(parse_field_json(json)) << json;
  }
  EXPECT_TRUE(parse_field_json(" \r\n\t{}\n"));
}

TEST(FieldFile, RefusesWhatIsNoStrictJsonWithTheLineAndColumn) {
  struct Case {
    std::string json;
    std::string message;
  };
  const Case cases[] = {
      {"", "JSON 语法错误: 第 1 行第 1 列: 文件为空，应为 JSON 值"},
      {" \n ", "JSON 语法错误: 第 2 行第 2 列: 文件为空，应为 JSON 值"},
      {"\xEF\xBB\xBF{}", "JSON 语法错误: 文件以 UTF-8 字节顺序标记 (BOM) 开头，请保存为不带 BOM 的 UTF-8"},
      {"{\"a\": \"\xC3\"}", "JSON 语法错误: 第 1 行第 8 列: 文件不是有效的 UTF-8 文本"},
      {"{\"中\": \"\xED\xA0\x80\"}", "JSON 语法错误: 第 1 行第 8 列: 文件不是有效的 UTF-8 文本"},
      {"{\"a\": 1,}", "JSON 语法错误: 第 1 行第 9 列: 应为用双引号括起的键名"},
      {"[1,]", "JSON 语法错误: 第 1 行第 4 列: 应为 JSON 值"},
      {"{'a': 1}", "JSON 语法错误: 第 1 行第 2 列: 应为用双引号括起的键名"},
      {"{\"a\" 1}", "JSON 语法错误: 第 1 行第 6 列: 应为 ':'"},
      {"{\"a\": 1 \"b\": 2}", "JSON 语法错误: 第 1 行第 9 列: 应为 ',' 或 '}'"},
      {"[1 2]", "JSON 语法错误: 第 1 行第 4 列: 应为 ',' 或 ']'"},
      {"{\"a\": 01}", "JSON 语法错误: 第 1 行第 8 列: 应为 ',' 或 '}'"},
      {"{\"a\": NaN}", "JSON 语法错误: 第 1 行第 7 列: 应为 JSON 值"},
      {"{\"a\": Infinity}", "JSON 语法错误: 第 1 行第 7 列: 应为 JSON 值"},
      {"{\"a\": -}", "JSON 语法错误: 第 1 行第 8 列: 无效的数字"},
      {"{\"a\": 1.}", "JSON 语法错误: 第 1 行第 9 列: 无效的数字：小数点后应为数字"},
      {"{\"a\": 1e}", "JSON 语法错误: 第 1 行第 9 列: 无效的数字：指数应为数字"},
      {"{\"a\": +1}", "JSON 语法错误: 第 1 行第 7 列: 应为 JSON 值"},
      {"{\"a\": True}", "JSON 语法错误: 第 1 行第 7 列: 应为 JSON 值"},
      {"{\"a\": \"x\ty\"}", "JSON 语法错误: 第 1 行第 9 列: 字符串中含有未转义的控制字符 U+0009"},
      {"{\"a\": \"x\\qy\"}", "JSON 语法错误: 第 1 行第 9 列: 无效的转义序列 '\\q'"},
      {"{\"a\": \"\\u12G4\"}", "JSON 语法错误: 第 1 行第 8 列: 无效的 \\u 转义，应为 \\u 加四位十六进制数字"},
      {"{\"a\": \"open}", "JSON 语法错误: 第 1 行第 7 列: 字符串缺少结尾的双引号"},
      {"{\"a\": 1}\n{}", "JSON 语法错误: 第 2 行第 1 列: JSON 值之后还有多余的内容"},
      {"{\"a\": 1} x", "JSON 语法错误: 第 1 行第 10 列: JSON 值之后还有多余的内容"},
      {"{\r\n\"甲方\":\r\n ?}", "JSON 语法错误: 第 3 行第 2 列: 应为 JSON 值"},
      {"{\"a\": 1", "JSON 语法错误: 第 1 行第 8 列: 应为 ',' 或 '}'"},
      {"{\"a\": [1, [2, [3", "JSON 语法错误: 第 1 行第 17 列: 应为 ',' 或 ']'"},
  };
  for (const auto& c : cases) {
    try {
      parse_field_json(c.json);
      ADD_FAILURE() << "accepted: " << c.json;
    } catch (const JsonSyntaxError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.json;
    }
  }
}

TEST(FieldFile, DeepNestingIsRefusedInsteadOfExhaustingTheStack) {
  const std::string deep = "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  try {
    parse_field_json(deep);
    ADD_FAILURE() << "accepted";
  } catch (const JsonSyntaxError& e) {
    EXPECT_NE(std::string(e.what()).find("嵌套超过 1000 层"), std::string::npos) << e.what();
  }
  const std::string fine = "{\"a\": " + std::string(999, '[') + std::string(999, ']') + "}";
  EXPECT_EQ(value_text(std::string(999, '[') + std::string(999, ']')).size(), 1998u);
  EXPECT_TRUE(parse_field_json(fine));
}

TEST(FieldFile, LoadReportsAMissingFileAndARootThatIsNoObject) {
  TempDir dir;
  const auto message_of = [](const std::string& path) -> std::string {
    try {
      load_fields_from_json(path);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<no error>";
  };
  EXPECT_EQ(message_of(dir / "nope.json"), "字段文件不存在: " + (dir / "nope.json"));
  write_bytes(dir / "list.json", "[{\"a\": 1}]");
  EXPECT_EQ(message_of(dir / "list.json"), "JSON 文件格式错误，应为键值对对象");
  write_bytes(dir / "bad.json", "[{\"a\": 1]");
  EXPECT_EQ(message_of(dir / "bad.json"), "JSON 语法错误: 第 1 行第 9 列: 应为 ',' 或 '}'");
  // A folder is no field file, and a loop of links names none.
  EXPECT_EQ(message_of(dir.path()), "是文件夹，不是普通文件: " + dir.path());
  std::filesystem::create_symlink("loop.json", dir / "loop.json");
  EXPECT_EQ(message_of(dir / "loop.json"), "符号链接形成循环: " + (dir / "loop.json"));

  write_bytes(dir / "ok.json", "{\"甲方\": \"东方\", \"数量\": 2}");
  const FieldValues values = load_fields_from_json(dir / "ok.json");
  EXPECT_EQ(values, (FieldValues{{"甲方", "东方"}, {"数量", "2"}}));
}

// --- --field items ------------------------------------------------------------------------

TEST(FieldArgs, SplitsAtTheFirstEqualsSignTrimsBothSidesAndLetsTheLaterItemWin) {
  std::vector<std::string> items = {
      "合同编号=HT-001", "\u3000合同编号 = HT 002\t", "备注=a=b", "日期=", "=值", "金额", " \u3000 =x", ""};
  FieldValues values;
  const auto outcome = capture([&] { values = parse_field_args(items); });
  EXPECT_EQ(values, (FieldValues{{"合同编号", "HT 002"}, {"备注", "a=b"}, {"日期", ""}}));
  EXPECT_EQ(outcome.out,
            "警告: 忽略无效的字段格式 '金额'，应为 '字段名=值'\n"
            "警告: 忽略无效的字段格式 ''，应为 '字段名=值'\n");
  EXPECT_FALSE(outcome.exit_status);

  const auto none = capture([&] {
    EXPECT_TRUE(parse_field_args(std::nullopt).empty());
    EXPECT_TRUE(parse_field_args(std::vector<std::string>{}).empty());
  });
  EXPECT_EQ(none.out, "");
}

// --- Date and time defaults ----------------------------------------------------------------

class FixedClock : public testing::Test {
 protected:
  void SetUp() override {
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 4;
    tm.tm_mday = 7;
    tm.tm_hour = 9;
    tm.tm_min = 5;
    tm.tm_sec = 3;
    tm.tm_isdst = -1;
    const auto t = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    set_clock([t] { return t; });
  }
  void TearDown() override { set_clock({}); }
};

TEST_F(FixedClock, FillAutoFieldsAddsDefaultsOnlyForMarkersWithoutAnEntry) {
  const FieldValues given = {{"甲方", "东方"}, {"生效日期", ""}};
  const MarkerCounts markers = {{"签订日期", 1}, {"甲方", 2}, {"当前时间", 1}, {"生效日期", 1},
                                {"合同编号", 1}, {"乙方", 1}, {"日期时间", 1}};
  const FieldValues filled = fill_auto_fields(given, markers);
  const FieldValues expected = {{"甲方", "东方"},
                                {"生效日期", ""},
                                {"签订日期", "2024年05月07日"},
                                {"当前时间", "09:05:03"},
                                {"日期时间", "2024年05月07日"}};
  EXPECT_EQ(filled, expected);
  EXPECT_EQ(given, (FieldValues{{"甲方", "东方"}, {"生效日期", ""}}));  // unchanged
}

// --- Process start --------------------------------------------------------------------------

// In a child: closes the standard streams `closed` names, opens the missing
// ones and checks where each one leads. 0 when all is well, otherwise the
// number of the first failed check.
int check_standard_streams(const std::vector<int>& closed) {
  std::string before[3];
  const auto target = [](int fd) {
    char buffer[256];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  };
  for (int fd = 0; fd <= 2; ++fd) before[fd] = target(fd);
  for (const int fd : closed) ::close(fd);
  platform::open_missing_standard_streams();
  for (int fd = 0; fd <= 2; ++fd) {
    const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
    if (target(fd) != (was_closed ? std::string("/dev/null") : before[fd])) return 10 + fd;
    if (was_closed && (::fcntl(fd, F_GETFL) & O_ACCMODE) != (fd == 0 ? O_RDONLY : O_WRONLY)) return 20 + fd;
  }
  // A file opened now never takes the place of a standard stream.
  const int file = ::open("/proc/self/status", O_RDONLY);
  if (file <= 2) return 30;
  ::close(file);
  return 0;
}

TEST(ProcessStart, MissingStandardStreamsAreOpenedOnTheNullDevice) {
  for (const auto& closed : std::vector<std::vector<int>>{{0, 1, 2}, {1}, {2}, {0, 2}, {}}) {
    EXPECT_EQ(fixture::run_in_child([&] { return check_standard_streams(closed); }), 0)
        << testing::PrintToString(closed);
  }
}

TEST(ProcessStart, TheExecutableNameIsTheLastComponentOfTheRunningFile) {
  // The test program itself is running here.
  EXPECT_EQ(platform::executable_file_name("ignored/name"), "test_cli");
}

// The interrupt arrives while the atomic writer's temporary file exists: a
// file size limit cuts the write off with SIGXFSZ, whose handler raises
// `interrupt`. Runs in a child; gives 7 when the write came back instead.
int sig_to_raise = 0;

int interrupt_a_write(const std::string& dir, int interrupt, bool ignored_at_start) {
  if (ignored_at_start) ::signal(interrupt, SIG_IGN);
  platform::remove_temp_files_on_interrupt();
  sig_to_raise = interrupt;
  struct sigaction on_size_limit {};
  on_size_limit.sa_handler = [](int) { ::raise(sig_to_raise); };
  ::sigaction(SIGXFSZ, &on_size_limit, nullptr);
  const rlimit limit{4096, 4096};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  try {
    platform::write_file_atomic(dir + "/out.docx", std::string(std::size_t{1} << 20, 'x'));
  } catch (const std::system_error&) {
  }
  return 7;
}

TEST(ProcessStart, AnInterruptRemovesTheTemporaryFileOfTheWriteAndEndsWith128PlusTheSignal) {
  struct Case {
    int interrupt;
    bool ignored_at_start;
    int status;
  };
  const Case cases[] = {
      {SIGHUP, false, 129}, {SIGINT, false, 130}, {SIGTERM, false, 143}, {SIGHUP, true, 7}, {SIGINT, true, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "signal " << c.interrupt << (c.ignored_at_start ? " ignored" : ""));
    TempDir dir;
    EXPECT_EQ(fixture::run_in_child([&] { return interrupt_a_write(dir.path(), c.interrupt, c.ignored_at_start); }),
              c.status);
    // Neither the half-written temporary file nor the document is left.
    EXPECT_EQ(fixture::entries_of(dir.path()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace quernly
