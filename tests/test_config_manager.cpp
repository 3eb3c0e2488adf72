// The configuration store: its folder, the five files byte for byte, schemes
// and scheme-bound settings, the template library, presets, the workspace
// state and the global preferences.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "docx_fixture.h"
#include "platform/process.h"
#include "test_support.h"
#include "utils/clock.h"
#include "utils/config_manager.h"
#include "utils/text_utils.h"

namespace quernly {
namespace {

namespace fs = std::filesystem;
using Json = ConfigManager::Json;
using namespace std::chrono;

// 2024-06-10T09:30:05.250000 UTC.
constexpr long long kStartSeconds = 1718011805;
constexpr long long kStartMicros = 250000;

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// Lines joined with CR LF, no line end after the last.
std::string crlf(std::initializer_list<std::string> lines) {
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += "\r\n";
    out += line;
  }
  return out;
}

// Names in `folder` that begin with `prefix`.
std::vector<std::string> names_starting(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(prefix)) out.push_back(name);
  }
  return out;
}

std::vector<std::string> names_of(const std::vector<TemplateInfo>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back((*r)["name"].get<std::string>());
  return out;
}

// A fresh store folder under a temporary base, a fixed clock in UTC that
// moves only when told, and helpers to reach the files.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    base_ = fixture::make_temp_dir();
    set_clock([this] { return now_; });
  }

  void TearDown() override {
    set_clock({});
    std::error_code ec;
    fs::permissions(base_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(base_, ec);
  }

  // Moves the clock on.
  void tick(microseconds by = seconds(1)) { now_ += by; }

  std::string dir() const { return base_ + "/config"; }
  std::string file(const std::string& name) const { return dir() + "/" + name; }
  bool has(const std::string& name) const { return fs::exists(file(name)); }

  ConfigManager make() { return ConfigManager(base_); }

  std::string base_;
  TimePoint now_ = TimePoint(duration_cast<TimePoint::duration>(seconds(kStartSeconds) + microseconds(kStartMicros)));
};

// ---- Folder and construction ----------------------------------------------

TEST_F(StoreTest, ConstructionCreatesTheFolderWithParentsAndWritesNothing) {
  const std::string base = base_ + "/a/b";
  ConfigManager store(base);
  EXPECT_EQ(store.config_dir(), base + "/config");
  EXPECT_EQ(store.config_file(), base + "/config/configs.json");
  EXPECT_EQ(store.templates_file(), base + "/config/templates.json");
  EXPECT_EQ(store.presets_file(), base + "/config/presets.json");
  EXPECT_EQ(store.workspace_file(), base + "/config/workspace.json");
  EXPECT_EQ(store.preferences_file(), base + "/config/preferences.json");
  ASSERT_TRUE(fs::is_directory(base + "/config"));
  EXPECT_TRUE(fs::is_empty(base + "/config"));
  EXPECT_TRUE(store.configs().empty());
  EXPECT_FALSE(store.current_config().has_value());
  EXPECT_TRUE(store.get_templates().empty());
  EXPECT_TRUE(store.get_presets().empty());
  EXPECT_FALSE(store.auto_save());
}

TEST_F(StoreTest, DefaultFolderIsSrcConfigBesideTheExecutable) {
  const std::string exe_dir = platform::executable_dir();
  EXPECT_EQ(fs::path(exe_dir), fs::canonical("/proc/self/exe").parent_path());
  const std::string src = exe_dir + "/src";
  const bool had_src = fs::exists(src);
  const bool had_config = fs::exists(src + "/config");
  {
    ConfigManager store;
    EXPECT_EQ(store.config_dir(), src + "/config");
    EXPECT_TRUE(fs::is_directory(src + "/config"));
  }
  std::error_code ec;
  if (!had_config) fs::remove_all(src + "/config", ec);
  if (!had_src) fs::remove(src, ec);
}

TEST_F(StoreTest, ConstructionFailsWhenTheFolderCannotBeCreated) {
  write_bytes(base_ + "/plain", "x");
  EXPECT_THROW(ConfigManager(base_ + "/plain"), std::system_error);
}

TEST_F(StoreTest, ASecondStoreReadsWhatTheFirstSaved) {
  {
    ConfigManager first = make();
    first.create_config("甲", "/out", "/tpl");
    first.set_current_config("甲");
    first.save();
    first.add_template("/tpl/合同");
    first.add_preset("p", Json::object({{"k", "v"}}));
    first.set_preference("theme", "light");
  }
  ConfigManager second = make();
  EXPECT_EQ(second.get_config_names(), std::vector<std::string>{"甲"});
  EXPECT_EQ(second.current_config(), "甲");
  ASSERT_EQ(second.get_templates().size(), 1u);
  EXPECT_EQ((*second.get_templates()[0])["name"], "合同");
  ASSERT_EQ(second.get_presets().size(), 1u);
  EXPECT_EQ(second.get_preference("theme"), "light");
}

// ---- File form ---------------------------------------------------------------

TEST_F(StoreTest, EmptyStoreSavesTheFourLineConfigsFile) {
  ConfigManager store = make();
  store.save();
  EXPECT_EQ(read_bytes(file("configs.json")), "{\r\n  \"configs\": {},\r\n  \"current_config\": null\r\n}");
}

TEST_F(StoreTest, TemplateRecordIsWrittenByteForByte) {
  ConfigManager store = make();
  Json categories = Json::object();
  categories["甲方"] = "REQUIRED";
  store.add_template("C:\\文档\\合同", std::string("D:\\输出"), std::nullopt, categories);
  // clang-format off
  EXPECT_EQ(read_bytes(file("templates.json")),
            crlf({"{",
                  "  \"templates\": [",
                  "    {",
                  "      \"id\": \"1718011805.25\",",
                  "      \"name\": \"C:\\\\文档\\\\合同\",",
                  "      \"directory\": \"C:\\\\文档\\\\合同\",",
                  "      \"output_directory\": \"D:\\\\输出\",",
                  "      \"marker_categories\": {",
                  "        \"甲方\": \"REQUIRED\"",
                  "      },",
                  "      \"field_data\": {},",
                  "      \"file_count\": 0,",
                  "      \"last_used\": \"2024-06-10T09:30:05.250000\",",
                  "      \"created_at\": \"2024-06-10T09:30:05.250000\"",
                  "    }",
                  "  ]",
                  "}"}));
  // clang-format on
}

TEST_F(StoreTest, UnknownMembersKeepTheirPlaceAndStrayTopLevelMembersAreDropped) {
  fs::create_directories(dir());
  write_bytes(file("templates.json"),
              "{\"before\": 1, \"templates\": [{\"id\": \"7.5\", \"extra\": {\"z\": 1, \"a\": [30.0, 2]}, "
              "\"name\": \"旧\", \"last_used\": \"2020-01-01T00:00:00\", \"tail\": null}, 42, \"text\"], "
              "\"after\": true}");
  ConfigManager store = make();
  ASSERT_TRUE(store.rename_template("7.5", "新"));
  // clang-format off
  EXPECT_EQ(read_bytes(file("templates.json")),
            crlf({"{",
                  "  \"templates\": [",
                  "    {",
                  "      \"id\": \"7.5\",",
                  "      \"extra\": {",
                  "        \"z\": 1,",
                  "        \"a\": [",
                  "          30.0,",
                  "          2",
                  "        ]",
                  "      },",
                  "      \"name\": \"新\",",
                  "      \"last_used\": \"2024-06-10T09:30:05.250000\",",
                  "      \"tail\": null",
                  "    },",
                  "    42,",
                  "    \"text\"",
                  "  ]",
                  "}"}));
  // clang-format on
}

TEST_F(StoreTest, LongIntegersOfAHandEditedRecordKeepEveryDigitThroughALoadAndASave) {
  fs::create_directories(dir());
  write_bytes(file("templates.json"),
              "{\"templates\": [{\"id\": \"7.5\", \"name\": \"旧\", \"count\": 123456789012345678901234567890, "
              "\"field_data\": {\"甲\": {\"placeholder_spaces\": -9223372036854775809, "
              "\"limits\": [18446744073709551616, 18446744073709551615, -9223372036854775808, 2.5]}}}]}");
  ConfigManager store = make();
  ASSERT_TRUE(store.rename_template("7.5", "新"));
  // clang-format off
  EXPECT_EQ(read_bytes(file("templates.json")),
            crlf({"{",
                  "  \"templates\": [",
                  "    {",
                  "      \"id\": \"7.5\",",
                  "      \"name\": \"新\",",
                  "      \"count\": 123456789012345678901234567890,",
                  "      \"field_data\": {",
                  "        \"甲\": {",
                  "          \"placeholder_spaces\": -9223372036854775809,",
                  "          \"limits\": [",
                  "            18446744073709551616,",
                  "            18446744073709551615,",
                  "            -9223372036854775808,",
                  "            2.5",
                  "          ]",
                  "        }",
                  "      },",
                  "      \"last_used\": \"2024-06-10T09:30:05.250000\"",
                  "    }",
                  "  ]",
                  "}"}));
  // clang-format on
}

TEST_F(StoreTest, SchemeMembersKeepTheirOrderThroughALoadAndASave) {
  fs::create_directories(dir());
  // clang-format off
  const std::string text = crlf({"{",
                                 "  \"configs\": {",
                                 "    \"b\": {",
                                 "      \"zz\": 1,",
                                 "      \"name\": \"b\"",
                                 "    },",
                                 "    \"a\": {",
                                 "      \"name\": \"a\"",
                                 "    }",
                                 "  },",
                                 "  \"current_config\": \"a\"",
                                 "}"});
  // clang-format on
  write_bytes(file("configs.json"), text);
  ConfigManager store = make();
  EXPECT_EQ(store.get_config_names(), (std::vector<std::string>{"b", "a"}));
  store.save();
  EXPECT_EQ(read_bytes(file("configs.json")), text);
}

// ---- Unreadable files ----------------------------------------------------------

struct UnreadableCase {
  const char* what;
  std::string text;
};

const UnreadableCase kUnreadableCommon[] = {
    {"byte-order mark", "\xEF\xBB\xBF{}"},
    {"zero bytes", ""},
    {"a list", "[]"},
    {"a bare string", "\"x\""},
    {"null", "null"},
    {"broken", "{\"a\": "},
    {"two values", "{} {}"},
    {"invalid UTF-8", "{\"a\": \"\xfe\"}"},
    // What follows the NUL is the user's too: the file must not read as the
    // value before it and be overwritten by the next save.
    {"a value, a NUL byte and more", concat({R"({"theme": "light"})", std::string(1, '\0'), R"({"手写": [1, 2)"})},
};

TEST_F(StoreTest, UnreadableTemplatesFileGivesAnEmptyLibraryAndIsSetAsideBeforeTheNextSave) {
  std::vector<UnreadableCase> cases(std::begin(kUnreadableCommon), std::end(kUnreadableCommon));
  cases.push_back({"templates not a list", "{\"templates\": {\"id\": \"1.0\"}}"});
  cases.push_back({"templates a string", "{\"templates\": \"x\"}"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir());
    fs::create_directories(dir());
    write_bytes(file("templates.json"), c.text);
    ConfigManager store = make();
    EXPECT_TRUE(store.get_templates().empty());
    EXPECT_EQ(store.update_template("1.0"), nullptr);
    EXPECT_FALSE(store.delete_template("1.0"));
    EXPECT_EQ(read_bytes(file("templates.json")), c.text) << "the load leaves the file untouched";

    store.add_template("/tpl");
    const auto aside = names_starting(dir(), "templates.json.unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0], "templates.json.unreadable-20240610-093005");
    EXPECT_EQ(read_bytes(file(aside[0])), c.text);
    ConfigManager again = make();
    ASSERT_EQ(again.get_templates().size(), 1u);

    // Only the first save moves the file aside.
    store.add_template("/tpl2");
    EXPECT_EQ(names_starting(dir(), "templates.json.unreadable-").size(), 1u);
  }
}

TEST_F(StoreTest, UnreadableConfigsAndPresetsFilesAreKeptAside) {
  std::vector<UnreadableCase> configs(std::begin(kUnreadableCommon), std::end(kUnreadableCommon));
  configs.push_back({"configs a list", "{\"configs\": [], \"current_config\": null}"});
  configs.push_back({"a scheme that is no object", "{\"configs\": {\"a\": 1}}"});
  configs.push_back({"current_config a number", "{\"configs\": {}, \"current_config\": 5}"});
  for (const auto& c : configs) {
    SCOPED_TRACE(std::string("configs.json: ") + c.what);
    fs::remove_all(dir());
    fs::create_directories(dir());
    write_bytes(file("configs.json"), c.text);
    ConfigManager store = make();
    EXPECT_TRUE(store.configs().empty());
    EXPECT_FALSE(store.current_config().has_value());
    EXPECT_EQ(store.get_current_config(), nullptr);
    store.save();
    const auto aside = names_starting(dir(), "configs.json.unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_bytes(file(aside[0])), c.text);
    EXPECT_EQ(read_bytes(file("configs.json")), "{\r\n  \"configs\": {},\r\n  \"current_config\": null\r\n}");
  }

  std::vector<UnreadableCase> presets(std::begin(kUnreadableCommon), std::end(kUnreadableCommon));
  presets.push_back({"presets an object", "{\"presets\": {}}"});
  for (const auto& c : presets) {
    SCOPED_TRACE(std::string("presets.json: ") + c.what);
    fs::remove_all(dir());
    fs::create_directories(dir());
    write_bytes(file("presets.json"), c.text);
    ConfigManager store = make();
    EXPECT_TRUE(store.get_presets().empty());
    store.add_preset("p", Json::object());
    const auto aside = names_starting(dir(), "presets.json.unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_bytes(file(aside[0])), c.text);
  }
}

TEST_F(StoreTest, SetAsideNameGetsACounterWhenTaken) {
  fs::create_directories(dir());
  write_bytes(file("templates.json.unreadable-20240610-093005"), "earlier");
  write_bytes(file("templates.json"), "\xEF\xBB\xBF{\"templates\": []}");
  ConfigManager store = make();
  store.add_template("/tpl");
  EXPECT_EQ(read_bytes(file("templates.json.unreadable-20240610-093005")), "earlier");
  EXPECT_EQ(read_bytes(file("templates.json.unreadable-20240610-093005-1")), "\xEF\xBB\xBF{\"templates\": []}");
}

TEST_F(StoreTest, ConfigsFileWithoutMembersOrWithOnlyACurrentName) {
  fs::create_directories(dir());
  write_bytes(file("configs.json"), "{}");
  {
    ConfigManager store = make();
    EXPECT_TRUE(store.configs().empty());
    EXPECT_FALSE(store.current_config().has_value());
  }
  write_bytes(file("configs.json"), "{\"current_config\": \"gone\"}");
  ConfigManager store = make();
  EXPECT_TRUE(store.configs().empty());
  EXPECT_EQ(store.current_config(), "gone");
  EXPECT_EQ(store.get_current_config(), nullptr);
  EXPECT_EQ(store.get_theme(), "dark");
  EXPECT_FALSE(store.update_settings(Json::object({{"theme", "light"}})));
  store.create_config("gone2", "o", "t");
  EXPECT_EQ(store.current_config(), "gone") << "the stale name stays until replaced";
  ASSERT_TRUE(store.set_current_config("gone2"));
  EXPECT_EQ(store.current_config(), "gone2");
}

// ---- Failed saves ----------------------------------------------------------

TEST_F(StoreTest, AFolderAtTheFilePathMakesSavesFailWhileTheChangeStays) {
  fs::create_directories(file("templates.json"));
  fs::create_directories(file("presets.json"));
  fs::create_directories(file("preferences.json"));
  fs::create_directories(file("configs.json"));
  fs::create_directories(file("workspace.json"));
  ConfigManager store = make();
  EXPECT_TRUE(store.get_templates().empty());
  EXPECT_TRUE(store.get_all_preferences().empty()) << "an unreadable preferences file gives no defaults";

  try {
    store.add_template("/tpl/甲");
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("templates.json"), std::string::npos) << e.what();
  }
  ASSERT_EQ(store.get_templates().size(), 1u);
  EXPECT_EQ((*store.get_templates()[0])["name"], "甲");

  EXPECT_THROW(store.add_preset("p", Json::object()), std::system_error);
  EXPECT_EQ(store.get_presets().size(), 1u);
  EXPECT_THROW(store.set_preference("theme", "light"), std::system_error);
  EXPECT_EQ(store.get_preference("theme"), "light");
  store.enable_auto_save(true);
  EXPECT_THROW(store.create_config("a", "o", "t"), std::system_error);
  EXPECT_NE(store.get_config("a"), nullptr);
  EXPECT_THROW(store.save_workspace_state(), std::system_error);
  EXPECT_THROW(store.clear_workspace_state(), std::system_error);
  EXPECT_TRUE(fs::is_directory(file("templates.json"))) << "a folder is never moved aside";

  // Once the path is free, the next save stores everything kept in memory.
  fs::remove(file("templates.json"));
  store.add_template("/tpl/乙");
  ConfigManager reread = make();
  EXPECT_EQ(names_of(reread.get_templates()).size(), 2u);
}

TEST_F(StoreTest, AReadOnlyFileIsNotReplaced) {
  ConfigManager store = make();
  store.add_template("/tpl/甲");
  const std::string before = read_bytes(file("templates.json"));
  fs::permissions(file("templates.json"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  tick();
  EXPECT_THROW(store.add_template("/tpl/乙"), std::system_error);
  EXPECT_EQ(read_bytes(file("templates.json")), before);
  EXPECT_EQ(store.get_templates().size(), 2u);
  EXPECT_TRUE(names_starting(dir(), ".templates.json").empty()) << "no temporary file left behind";

  // An unreadable read-only file is neither moved aside nor replaced.
  fs::create_directories(base_ + "/ro/config");
  write_bytes(base_ + "/ro/config/preferences.json", "broken");
  fs::permissions(base_ + "/ro/config/preferences.json", fs::perms::owner_read);
  ConfigManager ro(base_ + "/ro");
  EXPECT_THROW(ro.set_preference("theme", "light"), std::system_error);
  EXPECT_EQ(read_bytes(base_ + "/ro/config/preferences.json"), "broken");
  EXPECT_TRUE(names_starting(base_ + "/ro/config", "preferences.json.unreadable").empty());
}

// ---- Error texts, links, rights and left-over temporary files -----------------

TEST_F(StoreTest, AFailedSaveNamesTheSystemsReasonOnce) {
  fs::create_directories(file("templates.json"));
  fs::create_directories(file("workspace.json"));
  ConfigManager store = make();
  const auto text_of = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const std::system_error& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  EXPECT_EQ(text_of([&] { store.add_template("/tpl/甲"); }),
            "无法写入文件: " + file("templates.json") + ": Is a directory");
  EXPECT_EQ(text_of([&] { store.clear_workspace_state(); }),
            "无法删除文件: " + file("workspace.json") + ": Is a directory");
  // A loop of links where a file is saved fails the save, as a write.
  fs::create_symlink("loop.json", file("presets.json"));
  fs::create_symlink("presets.json", file("loop.json"));
  EXPECT_EQ(text_of([&] { store.add_preset("甲", Json::object()); }),
            "无法写入文件: " + file("presets.json") + ": Too many levels of symbolic links");
}

TEST_F(StoreTest, AStoreFileThatIsALinkStaysALink) {
  const std::string dotfiles = base_ + "/dotfiles";
  fs::create_directories(dotfiles);
  fs::create_directories(dir());
  write_bytes(dotfiles + "/prefs.json", "{\r\n  \"theme\": \"dark\"\r\n}");
  fs::create_symlink("../dotfiles/prefs.json", file("preferences.json"));

  ConfigManager store = make();
  EXPECT_EQ(store.get_preference("theme"), "dark");
  store.set_preference("theme", "light");

  EXPECT_TRUE(fs::is_symlink(file("preferences.json")));
  EXPECT_EQ(fs::read_symlink(file("preferences.json")), "../dotfiles/prefs.json");
  EXPECT_EQ(read_bytes(dotfiles + "/prefs.json"), "{\r\n  \"theme\": \"light\"\r\n}");
  EXPECT_EQ(names_starting(dir(), ""), std::vector<std::string>{"preferences.json"});
  EXPECT_EQ(names_starting(dotfiles, ""), std::vector<std::string>{"prefs.json"});

  // An unreadable linked file is set aside beside itself; the link stays and
  // names the new file.
  write_bytes(dotfiles + "/prefs.json", "broken");
  ConfigManager again = make();
  again.set_preference("theme", "dark");
  EXPECT_TRUE(fs::is_symlink(file("preferences.json")));
  EXPECT_EQ(read_bytes(dotfiles + "/prefs.json"), "{\r\n  \"theme\": \"dark\"\r\n}");
  const auto aside = names_starting(dotfiles, "prefs.json.unreadable-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_bytes(dotfiles + "/" + aside[0]), "broken");
  EXPECT_EQ(names_starting(dir(), ""), std::vector<std::string>{"preferences.json"});
}

TEST_F(StoreTest, AFileTheUserMayNotWriteIsNeitherReplacedNorSetAside) {
  // Permissions do not bind the superuser, so then the store runs as the
  // user nobody in a child process, on files the superuser owns (mode 644)
  // in folders anyone may write. Otherwise the files are the user's own but
  // without owner write permission (mode 466), which binds the owner.
  const bool root = ::geteuid() == 0;
  fs::create_directories(dir());
  write_bytes(file("templates.json"), "{\r\n  \"templates\": []\r\n}");
  write_bytes(file("preferences.json"), "broken");
  for (const auto& name : {"templates.json", "preferences.json"}) {
    ASSERT_EQ(::chmod(file(name).c_str(), root ? 0644 : 0466), 0);
  }
  ASSERT_EQ(::chmod(base_.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(dir().c_str(), 0777), 0);

  const auto attempt = [&] {
    ConfigManager store = make();
    int refused = 0;
    for (const auto& save : std::vector<std::function<void()>>{[&] { store.add_template("/tpl/甲"); },
                                                               [&] { store.set_preference("theme", "light"); }}) {
      try {
        save();
      } catch (const std::system_error& e) {
        if (e.code() == std::errc::permission_denied &&
            std::string(e.what()).find(": Permission denied") != std::string::npos) {
          ++refused;
        }
      }
    }
    return refused == 2 ? 0 : 1;
  };
  if (root) {
    const auto status = fixture::run_in_child([&] {
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 90;
      return attempt();
    });
    EXPECT_EQ(status, std::optional<int>(0));
  } else {
    EXPECT_EQ(attempt(), 0);
  }
  EXPECT_EQ(read_bytes(file("templates.json")), "{\r\n  \"templates\": []\r\n}");
  EXPECT_EQ(read_bytes(file("preferences.json")), "broken");
  auto names = names_starting(dir(), "");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"preferences.json", "templates.json"}));
}

// A device, a FIFO or a socket at a store file's name, or at the end of a
// link there (a link to the null device is how some make a program forget
// its settings), is kept as a read-only file is: the save is refused, saying
// that it is no regular file, nothing is set aside or written in its place,
// and the change stays in memory. Reading it never waits on a FIFO.
TEST_F(StoreTest, ADeviceAFifoOrASocketAtAStoreFileIsNeitherReplacedNorSetAside) {
  for (const fixture::Node kind : {fixture::Node::Fifo, fixture::Node::Socket, fixture::Node::Device}) {
    SCOPED_TRACE(fixture::node_name(kind));
    if (!fixture::can_make_node(kind)) continue;  // a device needs the superuser
    fs::remove_all(base_);
    fs::create_directories(dir());
    const std::string node = base_ + "/node";
    ASSERT_TRUE(fixture::make_node(node, kind));
    ASSERT_TRUE(fixture::make_node(file("templates.json"), kind));
    fs::create_symlink(node, file("preferences.json"));
    fs::create_symlink(node, file("workspace.json"));
    ConfigManager store = make();
    // One that comes after the store read its files.
    ASSERT_TRUE(fixture::make_node(file("configs.json"), kind));

    const struct {
      const char* what;
      std::function<void()> save;
      std::string named;  // the node the refusal names
    } saves[] = {
        {"a node in the folder", [&] { store.add_template("/tpl/甲"); }, file("templates.json")},
        {"a link to a node", [&] { store.set_preference("theme", "light"); }, node},
        {"a link to a node read anew", [&] { store.save_workspace_state("/tpl/乙"); }, node},
        {"a node made after the start", [&] { store.save(); }, file("configs.json")},
    };
    for (const auto& c : saves) {
      SCOPED_TRACE(c.what);
      try {
        c.save();
        ADD_FAILURE() << "no error";
      } catch (const std::system_error& e) {
        EXPECT_EQ(std::string(e.what()), "不是普通文件: " + c.named);
        EXPECT_EQ(e.code(), std::errc::invalid_argument);
      }
    }
    EXPECT_EQ(store.get_templates().size(), 1u);
    EXPECT_EQ(store.get_preference("theme"), "light");
    for (const auto& path : {node, file("templates.json"), file("configs.json")}) {
      EXPECT_TRUE(fixture::is_node(path, kind)) << path;
    }
    for (const auto& name : {"preferences.json", "workspace.json"}) {
      EXPECT_TRUE(fs::is_symlink(file(name))) << name;
      EXPECT_EQ(fs::read_symlink(file(name)), node) << name;
    }
    auto names = names_starting(dir(), "");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"configs.json", "preferences.json", "templates.json", "workspace.json"}));
    auto outside = names_starting(base_, "");
    std::sort(outside.begin(), outside.end());
    EXPECT_EQ(outside, (std::vector<std::string>{"config", "node"}));
  }
}

TEST_F(StoreTest, StartRemovesOnlyStaleTemporaryFilesOfItsOwnSaves) {
  fs::create_directories(dir());
  const auto age_by = [&](const std::string& path, TimePoint::duration age) {
    const auto t = duration_cast<nanoseconds>((now_ - age).time_since_epoch()).count();
    const timespec times[2] = {{static_cast<time_t>(t / 1000000000), static_cast<long>(t % 1000000000)},
                               {static_cast<time_t>(t / 1000000000), static_cast<long>(t % 1000000000)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  };
  struct Case {
    std::string name;
    TimePoint::duration age;
    bool removed;
  } cases[] = {
      {".templates.json.0badcafe.tmp", hours(3), true},
      {".configs.json.00000001.tmp", hours(3), true},
      {".presets.json.00000002.tmp", ConfigManager::kStaleTempFileAge, true},
      {".workspace.json.00000003.tmp", hours(3), true},
      {".preferences.json.00000004.tmp", hours(3), true},
      {".templates.json.00000005.tmp", minutes(1), false},  // another copy may be saving
      {".notes.json.00000006.tmp", hours(3), false},        // not a store file
      {"templates.json.tmp", hours(3), false},
  };
  for (const auto& c : cases) {
    write_bytes(file(c.name), std::string(1000, 'x'));
    age_by(file(c.name), c.age);
  }
  write_bytes(file("templates.json"), "{\r\n  \"templates\": []\r\n}");
  // Temporary files elsewhere are not the store's.
  write_bytes(base_ + "/.templates.json.00000007.tmp", "x");
  age_by(base_ + "/.templates.json.00000007.tmp", hours(3));

  ConfigManager store = make();
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(file(c.name)), c.removed) << c.name;
  EXPECT_TRUE(fs::exists(file("templates.json")));
  EXPECT_TRUE(fs::exists(base_ + "/.templates.json.00000007.tmp"));
}

// ---- Configuration schemes ---------------------------------------------------

TEST_F(StoreTest, WithoutACurrentSchemeGettersGiveDefaultsAndSettersWriteNothing) {
  ConfigManager store = make();
  EXPECT_EQ(store.get_current_config(), nullptr);
  EXPECT_EQ(store.get_settings().dump(),
            R"({"output_auto_open":true,"preset_auto_save":true,"preset_auto_save_interval":30,)"
            R"("exit_auto_save":true,"auto_run_on_template_open":true})");
  EXPECT_EQ(store.get_window_state().dump(),
            R"({"window_x":null,"window_y":null,"window_width":null,"window_height":null,)"
            R"("window_maximized":false})");
  EXPECT_EQ(store.get_theme(), "dark");
  EXPECT_FALSE(store.update_settings(Json::object({{"theme", "light"}})));
  EXPECT_FALSE(store.set_theme("light"));
  store.save_window_state(1, 2, 3, 4, true);
  store.set_last_template_id("1.0");
  store.set_last_preset_id("1.0");
  store.set_selected_template_id("1.0");
  EXPECT_FALSE(store.get_last_template_id().has_value());
  EXPECT_FALSE(store.get_selected_template_id().has_value());
  EXPECT_FALSE(has("configs.json"));

  // A scheme that exists but is not current changes nothing either.
  store.create_config("a", "o", "t");
  EXPECT_FALSE(store.set_theme("light"));
  EXPECT_FALSE(has("configs.json"));
}

TEST_F(StoreTest, AutoSaveGovernsOnlySchemeChanges) {
  ConfigManager store = make();
  ASSERT_TRUE(store.create_config("默认配置", "/out", "/tpl"));
  ASSERT_TRUE(store.set_current_config("默认配置"));
  ASSERT_TRUE(store.update_config("默认配置", std::string("/out2")));
  EXPECT_FALSE(has("configs.json")) << "auto-save is off at first";

  tick();
  store.save_window_state(10, 20, 800, 600, false);
  // clang-format off
  EXPECT_EQ(read_bytes(file("configs.json")),
            crlf({"{",
                  "  \"configs\": {",
                  "    \"默认配置\": {",
                  "      \"name\": \"默认配置\",",
                  "      \"output_dir\": \"/out2\",",
                  "      \"template_dir\": \"/tpl\",",
                  "      \"marker_categories\": {},",
                  "      \"field_mappings\": {},",
                  "      \"last_used\": \"2024-06-10T09:30:05.250000\",",
                  "      \"window_x\": 10,",
                  "      \"window_y\": 20,",
                  "      \"window_width\": 800,",
                  "      \"window_height\": 600,",
                  "      \"window_maximized\": false",
                  "    }",
                  "  },",
                  "  \"current_config\": \"默认配置\"",
                  "}"}));
  // clang-format on

  store.enable_auto_save();
  EXPECT_TRUE(store.auto_save());
  ASSERT_TRUE(store.create_config("second", "o", "t"));
  EXPECT_NE(read_bytes(file("configs.json")).find("\"second\""), std::string::npos);
  ASSERT_TRUE(store.delete_config("second"));
  EXPECT_EQ(read_bytes(file("configs.json")).find("\"second\""), std::string::npos);

  store.enable_auto_save(false);
  ASSERT_TRUE(store.create_config("third", "o", "t"));
  EXPECT_EQ(read_bytes(file("configs.json")).find("\"third\""), std::string::npos);
  store.save();
  EXPECT_NE(read_bytes(file("configs.json")).find("\"third\""), std::string::npos);
}

TEST_F(StoreTest, CreateUpdateDeleteAndCurrentScheme) {
  ConfigManager store = make();
  Json mappings = Json::object({{"甲", Json::object({{"target", "乙"}})}});
  ASSERT_TRUE(store.create_config("a", "/o", "/t", nullptr, mappings));
  EXPECT_FALSE(store.create_config("a", "/x", "/y")) << "a taken name";
  EXPECT_EQ((*store.get_config("a"))["output_dir"], "/o");
  EXPECT_EQ((*store.get_config("a"))["field_mappings"], mappings);
  EXPECT_FALSE(store.current_config().has_value()) << "creation makes nothing current";

  // All four parts null: only last_used moves.
  Json before = *store.get_config("a");
  tick();
  ASSERT_TRUE(store.update_config("a"));
  Json after = *store.get_config("a");
  EXPECT_EQ(after["last_used"], "2024-06-10T09:30:06.250000");
  after["last_used"] = before["last_used"];
  EXPECT_EQ(after, before);

  ASSERT_TRUE(store.update_config("a", std::nullopt, std::string("/t2"), Json::object({{"m", "REQUIRED"}})));
  EXPECT_EQ((*store.get_config("a"))["template_dir"], "/t2");
  EXPECT_EQ((*store.get_config("a"))["output_dir"], "/o");
  EXPECT_EQ((*store.get_config("a"))["marker_categories"], Json::object({{"m", "REQUIRED"}}));

  EXPECT_FALSE(store.update_config("nope"));
  EXPECT_FALSE(store.delete_config("nope"));
  EXPECT_FALSE(store.set_current_config("nope"));
  EXPECT_EQ(store.get_config("nope"), nullptr);

  tick();
  ASSERT_TRUE(store.set_current_config("a"));
  EXPECT_EQ((*store.get_current_config())["last_used"], "2024-06-10T09:30:07.250000");
  EXPECT_FALSE(store.set_current_config("nope"));
  EXPECT_EQ(store.current_config(), "a");

  store.save_window_state(1, 2, 3, 4, true);
  store.set_last_template_id("9.5");
  ASSERT_TRUE(store.delete_config("a"));
  EXPECT_FALSE(store.current_config().has_value());
  EXPECT_EQ(store.get_window_state()["window_x"], nullptr);
  store.enable_auto_save();
  store.save();
  const std::string saved = read_bytes(file("configs.json"));
  store.set_last_template_id("1.0");
  EXPECT_EQ(read_bytes(file("configs.json")), saved) << "no current scheme, nothing written";

  // Created again, it goes to the end and starts from the creation keys.
  store.create_config("b", "o", "t");
  store.create_config("a", "o", "t");
  EXPECT_EQ(store.get_config_names(), (std::vector<std::string>{"b", "a"}));
  EXPECT_FALSE(store.get_config("a")->contains("window_x"));
  EXPECT_FALSE(store.get_config("a")->contains("last_template_id"));
  EXPECT_EQ(store.get_all_configs().size(), 2u);
  EXPECT_EQ(store.get_all_configs()[0], store.get_config("b"));
}

TEST_F(StoreTest, SettingsAreStoredInTheCurrentSchemeInFirstSetOrder) {
  ConfigManager store = make();
  store.create_config("a", "o", "t");
  store.set_current_config("a");

  Json mixed = Json::object();
  mixed["preset_auto_save_interval"] = nullptr;
  mixed["colour"] = "red";
  mixed["last_template_id"] = "1.0";
  mixed["exit_auto_save"] = false;
  ASSERT_TRUE(store.update_settings(mixed));
  const ConfigScheme s = store.get_current_config();
  EXPECT_FALSE(s->contains("colour"));
  EXPECT_FALSE(s->contains("last_template_id")) << "ids are set only by their own setters";
  const Json settings = store.get_settings();
  EXPECT_TRUE(settings["preset_auto_save_interval"].is_null()) << "a stored null is not replaced by 30";
  EXPECT_EQ(settings["exit_auto_save"], false);
  EXPECT_EQ(settings["output_auto_open"], true);

  fs::remove(file("configs.json"));
  ASSERT_TRUE(store.update_settings(Json::object({{"colour", "blue"}})));
  EXPECT_TRUE(has("configs.json")) << "written even when no pair was taken";

  store.save_window_state(1, 2, 3, 4, false);
  store.save_window_state(5, 6, 7, 8, true);
  std::vector<std::string> keys;
  for (auto it = s->begin(); it != s->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "output_dir", "template_dir", "marker_categories", "field_mappings",
                                            "last_used", "preset_auto_save_interval", "exit_auto_save", "window_x",
                                            "window_y", "window_width", "window_height", "window_maximized"}));
  EXPECT_EQ(store.get_window_state().dump(),
            R"({"window_x":5,"window_y":6,"window_width":7,"window_height":8,"window_maximized":true})");
}

TEST_F(StoreTest, ThemeAndIdsOfTheCurrentScheme) {
  ConfigManager store = make();
  store.create_config("a", "o", "t");
  store.set_current_config("a");
  EXPECT_FALSE(store.set_theme("Dark"));
  EXPECT_FALSE(store.get_current_config()->contains("theme"));
  EXPECT_TRUE(store.set_theme("light"));
  EXPECT_EQ(store.get_theme(), "light");
  store.update_settings(Json::object({{"theme", "sepia"}}));
  EXPECT_EQ(store.get_theme(), "sepia");

  const std::string last_used = (*store.get_current_config())["last_used"];
  tick();
  store.set_last_template_id("1.5");
  store.set_last_preset_id("2.5");
  EXPECT_EQ(store.get_last_template_id(), "1.5");
  EXPECT_EQ(store.get_last_preset_id(), "2.5");
  EXPECT_EQ((*store.get_current_config())["last_used"], last_used) << "ids leave last_used alone";

  store.set_selected_template_id(std::nullopt);
  ASSERT_TRUE(store.get_current_config()->contains("selected_template_id"));
  EXPECT_TRUE((*store.get_current_config())["selected_template_id"].is_null());
  EXPECT_FALSE(store.get_selected_template_id().has_value());
  store.set_selected_template_id("3.5");

  ConfigManager reread = make();
  EXPECT_EQ(reread.get_selected_template_id(), "3.5");
  EXPECT_EQ(reread.get_last_template_id(), "1.5");
  EXPECT_EQ(reread.get_theme(), "sepia");
}

TEST_F(StoreTest, SchemeRecordsAreSharedWithTheStore) {
  ConfigManager store = make();
  store.create_config("a", "o", "t");
  ConfigScheme a = store.get_config("a");
  for (int i = 0; i < 20; ++i) store.create_config(concat({"s", std::to_string(i)}), "o", "t");
  (*a)["output_dir"] = "/changed";
  store.save();
  ConfigManager reread = make();
  EXPECT_EQ((*reread.get_config("a"))["output_dir"], "/changed");
}

TEST_F(StoreTest, TheEmptyNameIsANameLikeAnyOther) {
  ConfigManager store = make();
  ASSERT_TRUE(store.create_config("", "o", "t"));
  ASSERT_TRUE(store.set_current_config(""));
  EXPECT_NE(store.get_current_config(), nullptr);
  EXPECT_TRUE(store.set_theme("light"));
  EXPECT_EQ(store.get_theme(), "light");
}

TEST_F(StoreTest, AskConfigNameReturnsItsArgument) {
  ConfigManager store = make();
  EXPECT_EQ(store.ask_config_name(), "默认配置");
  EXPECT_EQ(store.ask_config_name("x"), "x");
  EXPECT_FALSE(has("configs.json"));
}

// ---- Template library --------------------------------------------------------

TEST_F(StoreTest, AddTemplateCountsDocxEntriesCaseSensitively) {
  const std::string folder = base_ + "/模板";
  fs::create_directories(folder + "/sub.docx");
  for (const char* name : {"a.docx", "B.DOCX", "c.doc", "~$a.docx", "d.docx.bak"})
    write_bytes(folder + "/" + name, "x");
  ConfigManager store = make();
  const TemplateInfo t = store.add_template(folder);
  EXPECT_EQ((*t)["file_count"], 3);
  EXPECT_EQ((*t)["name"], "模板");
  EXPECT_EQ((*t)["output_directory"], "");
  EXPECT_EQ((*t)["marker_categories"], Json::object());
  EXPECT_EQ((*t)["field_data"], Json::object());
  EXPECT_EQ((*t)["last_used"], "2024-06-10T09:30:05.250000");
  EXPECT_EQ((*t)["created_at"], "2024-06-10T09:30:05.250000");

  const TemplateInfo missing = store.add_template(base_ + "/nowhere/", std::string(""), std::string(""));
  EXPECT_EQ((*missing)["file_count"], 0);
  EXPECT_EQ((*missing)["name"], "") << "empty name stays empty";
  EXPECT_EQ(ConfigManager(base_).get_templates().size(), 2u);

  write_bytes(base_ + "/file.txt", "x");
  EXPECT_THROW(store.add_template(base_ + "/file.txt"), std::system_error);
  EXPECT_EQ(store.get_templates().size(), 2u);
  EXPECT_EQ(ConfigManager(base_).get_templates().size(), 2u);
}

TEST_F(StoreTest, RecordsMadeInOneClockTickGetDistinctIds) {
  ConfigManager store = make();
  const TemplateInfo a = store.add_template("/t");
  const TemplateInfo b = store.add_template("/t");
  const TemplateInfo c = store.add_template("/t");
  EXPECT_EQ((*a)["id"], "1718011805.25");
  EXPECT_EQ((*b)["id"], "1718011805.250001");
  EXPECT_EQ((*c)["id"], "1718011805.250002");
  EXPECT_EQ((*b)["last_used"], (*a)["last_used"]) << "the stamps keep the clock's time";

  const PresetInfo p = store.add_preset("p", Json::object());
  const PresetInfo q = store.add_preset("p", Json::object());
  EXPECT_EQ((*p)["id"], "1718011805.25") << "ids are unique within their own list";
  EXPECT_EQ((*q)["id"], "1718011805.250001");
  EXPECT_EQ(store.get_presets().size(), 2u);
}

TEST_F(StoreTest, UpdateTemplateMergesAndRenewsLastUsed) {
  ConfigManager store = make();
  EXPECT_EQ(store.update_template("1.0"), nullptr);
  EXPECT_FALSE(has("templates.json"));

  const std::string old_id = (*store.add_template("/old"))["id"];
  tick();
  const std::string new_id = (*store.add_template("/new"))["id"];
  EXPECT_EQ(names_of(store.get_templates()), (std::vector<std::string>{"new", "old"}));

  const std::string before = read_bytes(file("templates.json"));
  EXPECT_EQ(store.update_template("nope", Json::object({{"x", 1}})), nullptr);
  EXPECT_EQ(read_bytes(file("templates.json")), before);

  tick();
  const TemplateInfo touched = store.update_template(old_id);
  ASSERT_NE(touched, nullptr);
  EXPECT_EQ((*touched)["last_used"], "2024-06-10T09:30:07.250000");
  EXPECT_EQ(names_of(store.get_templates()), (std::vector<std::string>{"old", "new"}));

  tick();
  Json updates = Json::object();
  updates["last_used"] = "1999-01-01T00:00:00";
  updates["output_directory"] = "/out";
  updates["note"] = "新键";
  const TemplateInfo updated = store.update_template(new_id, updates);
  EXPECT_EQ((*updated)["last_used"], "2024-06-10T09:30:08.250000");
  EXPECT_EQ((*updated)["output_directory"], "/out");
  std::vector<std::string> keys;
  for (auto it = updated->begin(); it != updated->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "directory", "output_directory", "marker_categories",
                                            "field_data", "file_count", "last_used", "created_at", "note"}));
  EXPECT_EQ((*ConfigManager(base_).get_templates()[0])["note"], "新键");
}

TEST_F(StoreTest, DeleteAndRenameTemplates) {
  ConfigManager store = make();
  const std::string a = (*store.add_template("/a"))["id"];
  tick();
  store.add_template("/b");
  EXPECT_TRUE(store.delete_template(a));
  EXPECT_FALSE(store.delete_template(a));
  EXPECT_EQ(names_of(store.get_templates()), std::vector<std::string>{"b"});

  const std::string c = (*store.add_template("/c"))["id"];
  tick();
  store.add_template("/d");
  tick();
  EXPECT_EQ(store.rename_template("nope", "x"), nullptr);
  const TemplateInfo renamed = store.rename_template(c, "丙");
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(names_of(store.get_templates()), (std::vector<std::string>{"丙", "d", "b"}));
  // The stored order does not change.
  EXPECT_EQ(names_of(ConfigManager(base_).templates()), (std::vector<std::string>{"b", "丙", "d"}));
}

TEST_F(StoreTest, GetTemplatesIsStableForEqualStampsAndPutsMissingStampsLast) {
  fs::create_directories(dir());
  write_bytes(file("templates.json"), R"({"templates": [)"
                                      R"({"id": "1", "name": "no stamp"},)"
                                      R"({"id": "2", "name": "x", "last_used": "2024-01-01T00:00:00"},)"
                                      R"(7,)"
                                      R"({"id": "3", "name": "y", "last_used": "2024-01-01T00:00:00"},)"
                                      R"({"id": "4", "name": "number stamp", "last_used": 5},)"
                                      R"({"id": "5", "name": "z", "last_used": "2024-01-01T00:00:00"},)"
                                      R"({"id": "6", "name": "newer", "last_used": "2024-01-01T00:00:00.5"}]})");
  ConfigManager store = make();
  EXPECT_EQ(names_of(store.get_templates()),
            (std::vector<std::string>{"newer", "x", "y", "z", "no stamp", "number stamp"}));
  EXPECT_EQ(store.templates().size(), 7u);

  // Two records written in one tick keep their creation order.
  ConfigManager fresh(base_ + "/fresh");
  fresh.add_template("/first");
  fresh.add_template("/second");
  fresh.add_template("/third");
  EXPECT_EQ(names_of(fresh.get_templates()), (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(StoreTest, LastUsedTemplateIsCreatedOnceThenRefreshed) {
  fs::create_directories(base_ + "/w1");
  write_bytes(base_ + "/w1/a.docx", "x");
  ConfigManager store = make();
  store.add_template("/other");
  const TemplateInfo first = store.get_or_create_last_used_template(base_ + "/w1", "");
  EXPECT_EQ((*first)["name"], "上次使用");
  EXPECT_EQ((*first)["output_directory"], "");
  EXPECT_EQ((*first)["file_count"], 1);
  EXPECT_EQ(store.templates().back(), first);

  tick();
  const TemplateInfo second =
      store.get_or_create_last_used_template(base_ + "/w2", "/out", Json::object({{"m", "OPTIONAL"}}),
                                             Json::object({{"m", Json::object()}}));
  EXPECT_EQ(second, first);
  EXPECT_EQ(store.templates().size(), 2u);
  EXPECT_EQ((*second)["id"], "1718011805.250001");
  EXPECT_EQ((*second)["file_count"], 1) << "never recounted";
  EXPECT_EQ((*second)["directory"], base_ + "/w2");
  EXPECT_EQ((*second)["output_directory"], "/out");
  EXPECT_EQ((*second)["marker_categories"], Json::object({{"m", "OPTIONAL"}}));
  EXPECT_EQ((*second)["last_used"], "2024-06-10T09:30:06.250000");
  EXPECT_EQ((*second)["created_at"], "2024-06-10T09:30:05.250000");

  store.get_or_create_last_used_template(base_ + "/w2", "");
  EXPECT_EQ((*second)["output_directory"], "");
  EXPECT_EQ((*second)["marker_categories"], Json::object()) << "no map given: an empty one";

  // A record renamed to the last-used name becomes the one refreshed.
  store.rename_template((*second)["id"], "kept");
  const std::string other_id = (*store.templates()[0])["id"];
  store.rename_template(other_id, "上次使用");
  const TemplateInfo third = store.get_or_create_last_used_template("/w3", "o");
  EXPECT_EQ((*third)["id"], other_id);
  EXPECT_EQ(store.templates().size(), 2u);
}

TEST_F(StoreTest, TemplateRecordsAreSharedAndSurviveListGrowth) {
  ConfigManager store = make();
  const TemplateInfo held = store.add_template("/held");
  for (int i = 0; i < 50; ++i) store.add_template("/t" + std::to_string(i));
  (*held)["name"] = "panel renamed";
  EXPECT_EQ((*store.templates()[0])["name"], "panel renamed");
  store.rename_template((*held)["id"], "store renamed");
  EXPECT_EQ((*held)["name"], "store renamed");
  EXPECT_EQ((*ConfigManager(base_).templates()[0])["name"], "store renamed");
}

// ---- Presets -------------------------------------------------------------------

TEST_F(StoreTest, PresetsWithoutAFile) {
  ConfigManager store = make();
  EXPECT_TRUE(store.get_presets().empty());
  EXPECT_TRUE(store.get_preset_templates().empty());
  EXPECT_EQ(store.update_preset("1.0"), nullptr);
  EXPECT_FALSE(store.delete_preset("1.0"));
  EXPECT_FALSE(has("presets.json"));
}

TEST_F(StoreTest, PresetRecordIsWrittenByteForByte) {
  ConfigManager store = make();
  store.add_preset("合同预设", Json::object({{"甲方", "某公司"}}), true);
  // clang-format off
  EXPECT_EQ(read_bytes(file("presets.json")),
            crlf({"{",
                  "  \"presets\": [",
                  "    {",
                  "      \"id\": \"1718011805.25\",",
                  "      \"name\": \"合同预设\",",
                  "      \"fields\": {",
                  "        \"甲方\": \"某公司\"",
                  "      },",
                  "      \"is_template\": true,",
                  "      \"created_at\": \"2024-06-10T09:30:05.250000\",",
                  "      \"modified_at\": \"2024-06-10T09:30:05.250000\"",
                  "    }",
                  "  ]",
                  "}"}));
  // clang-format on
}

TEST_F(StoreTest, PresetUpdatesOrderingAndDeletion) {
  ConfigManager store = make();
  const std::string oldest = (*store.add_preset("one", Json::object()))["id"];
  tick();
  store.add_preset("two", Json::object());
  tick();
  store.add_preset("two", Json::object());
  auto names = [](const std::vector<PresetInfo>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back((*p)["name"]);
    return out;
  };
  EXPECT_EQ(names(store.get_presets()), (std::vector<std::string>{"two", "two", "one"}));

  tick();
  fs::remove(file("presets.json"));
  const PresetInfo touched = store.update_preset(oldest);
  ASSERT_NE(touched, nullptr);
  EXPECT_TRUE(has("presets.json")) << "written even when only modified_at changes";
  EXPECT_EQ((*touched)["modified_at"], "2024-06-10T09:30:08.250000");
  EXPECT_EQ((*touched)["created_at"], "2024-06-10T09:30:05.250000");
  EXPECT_EQ((*touched)["name"], "one");
  EXPECT_EQ(names(store.get_presets()).front(), "one");

  store.update_preset(oldest, Json::object({{"k", "v"}}), std::string("renamed"));
  EXPECT_EQ((*touched)["fields"], Json::object({{"k", "v"}}));
  EXPECT_EQ((*touched)["name"], "renamed");

  const std::string before = read_bytes(file("presets.json"));
  EXPECT_EQ(store.update_preset("nope"), nullptr);
  EXPECT_FALSE(store.delete_preset("nope"));
  EXPECT_EQ(read_bytes(file("presets.json")), before);
  EXPECT_TRUE(store.delete_preset(oldest));
  EXPECT_FALSE(store.delete_preset(oldest));
  EXPECT_EQ(store.get_presets().size(), 2u);
}

TEST_F(StoreTest, TemplatePresetsAndHandMadeEntries) {
  fs::create_directories(dir());
  write_bytes(file("presets.json"),
              R"({"presets": [)"
              R"({"id": "1", "name": "plain", "modified_at": "2024-01-01T00:00:00"},)"
              R"({"id": "2", "name": "one", "is_template": 1, "modified_at": "2024-01-01T00:00:00"},)"
              R"({"id": "3", "name": "empty text", "is_template": "", "modified_at": "2024-01-01T00:00:00"},)"
              R"({"name": "no id", "is_template": true, "modified_at": "2024-01-01T00:00:00"},)"
              R"("not an object",)"
              R"({"id": "5", "name": "no stamp", "is_template": false},)"
              R"({"id": "6", "name": "false", "is_template": false, "modified_at": "2024-01-01T00:00:00"}]})");
  ConfigManager store = make();
  auto names = [](const std::vector<PresetInfo>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back((*p)["name"]);
    return out;
  };
  EXPECT_EQ(names(store.get_presets()),
            (std::vector<std::string>{"plain", "one", "empty text", "no id", "false", "no stamp"}));
  EXPECT_EQ(names(store.get_presets(false)), (std::vector<std::string>{"plain", "empty text", "false", "no stamp"}));
  EXPECT_EQ(names(store.get_preset_templates()), (std::vector<std::string>{"one", "no id"}));
  EXPECT_EQ(store.update_preset(""), nullptr);

  store.add_preset("new", Json::object(), true);
  EXPECT_EQ(names(store.get_preset_templates()).front(), "new");
  EXPECT_EQ(names(store.get_presets(false)).front(), "plain");
  const std::string saved = read_bytes(file("presets.json"));
  EXPECT_NE(saved.find("\"not an object\""), std::string::npos) << "stray entries stay in the file";
}

// ---- Workspace state -------------------------------------------------------

TEST_F(StoreTest, WorkspaceStateIsWrittenWholeAndReadAnew) {
  ConfigManager store = make();
  EXPECT_FALSE(store.get_workspace_state().has_value());
  store.clear_workspace_state();

  store.save_workspace_state();
  // clang-format off
  EXPECT_EQ(read_bytes(file("workspace.json")),
            crlf({"{",
                  "  \"template_dir\": null,",
                  "  \"output_dir\": null,",
                  "  \"field_values\": {},",
                  "  \"field_mappings\": {},",
                  "  \"marker_categories\": {},",
                  "  \"field_orders\": {},",
                  "  \"current_template_id\": null,",
                  "  \"current_preset_id\": null,",
                  "  \"saved_at\": \"2024-06-10T09:30:05.250000\"",
                  "}"}));
  // clang-format on

  Json orders = Json::object();
  orders["requiredGroup"] = Json::array({"甲"});
  orders["autoGroup"] = Json::array();
  store.save_workspace_state(std::string("/t"), std::string("/o"), Json::object({{"甲", "值"}}), Json::object(),
                             Json::object({{"甲", "REQUIRED"}}), orders, std::string("1.5"), std::nullopt);
  auto state = store.get_workspace_state();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ((*state)["template_dir"], "/t");
  EXPECT_EQ((*state)["field_values"], Json::object({{"甲", "值"}}));
  EXPECT_EQ((*state)["field_orders"], orders);
  EXPECT_EQ((*state)["current_template_id"], "1.5");
  EXPECT_TRUE((*state)["current_preset_id"].is_null());
  (*state)["template_dir"] = "changed";
  EXPECT_EQ((*store.get_workspace_state())["template_dir"], "/t") << "each call reads a fresh object";

  // The cards' field data, when given, stands last before the time.
  const Json data = Json::object({{"甲", Json::object({{"auto_function", "time"}})}});
  store.save_workspace_state(std::string("/t"), std::nullopt, nullptr, nullptr, nullptr, nullptr, std::nullopt,
                             std::nullopt, data);
  state = store.get_workspace_state();
  std::vector<std::string> keys;
  for (const auto& [key, value] : state->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"template_dir", "output_dir", "field_values", "field_mappings",
                                            "marker_categories", "field_orders", "current_template_id",
                                            "current_preset_id", "field_data", "saved_at"}));
  EXPECT_EQ((*state)["field_data"], data);

  tick();
  store.save_workspace_state(std::string("/t"));
  state = store.get_workspace_state();
  EXPECT_EQ((*state)["field_values"], Json::object()) << "a second save replaces the whole file";
  EXPECT_FALSE(state->contains("field_data")) << "written only when given";
  EXPECT_EQ((*state)["saved_at"], "2024-06-10T09:30:06.250000");

  // Another store object sees the file at once: nothing is cached.
  ConfigManager(base_).save_workspace_state(std::string("/other"));
  EXPECT_EQ((*store.get_workspace_state())["template_dir"], "/other");

  store.clear_workspace_state();
  EXPECT_FALSE(has("workspace.json"));
  EXPECT_FALSE(store.get_workspace_state().has_value());
}

TEST_F(StoreTest, UnusableWorkspaceFileReadsAsNoneAndReadingLeavesItAlone) {
  ConfigManager store = make();
  for (const std::string text : {"[1]", "{\"a\": ", "\xEF\xBB\xBF{}", ""}) {
    write_bytes(file("workspace.json"), text);
    EXPECT_FALSE(store.get_workspace_state().has_value()) << text;
    EXPECT_EQ(read_bytes(file("workspace.json")), text) << "reading leaves the file alone";
  }
  write_bytes(file("workspace.json"), "{\"only\": 1}");
  EXPECT_EQ(store.get_workspace_state()->dump(), R"({"only":1})") << "no key added or tested";
  store.save_workspace_state();
  EXPECT_TRUE(store.get_workspace_state()->contains("saved_at"));
  EXPECT_TRUE(names_starting(dir(), "workspace.json.unreadable").empty());
}

// `text` (ASCII) as UTF-16 little-endian with its byte-order mark, as some
// editors save it.
std::string utf16le(std::string_view text) {
  std::string out = "\xFF\xFE";
  for (const char c : text) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// A workspace file that does not read as a workspace is judged at the save,
// from the file there then: one the user broke while the program ran is set
// aside with its bytes intact, and the new workspace is written in its place.
TEST_F(StoreTest, UnreadableWorkspaceFileIsSetAsideBeforeTheSaveOverIt) {
  const std::string kept = "{\"template_dir\": \"/old\", \"field_values\": {\"甲\": \"值\"}}";
  const UnreadableCase cases[] = {
      {"truncated", kept.substr(0, kept.size() - 8)},
      {"trailing comma", "{\"template_dir\": \"/old\",}"},
      {"byte-order mark", "\xEF\xBB\xBF" + kept},
      {"UTF-16", utf16le("{\"template_dir\": \"/old\"}")},
      {"empty", ""},
      {"white space only", "\r\n"},
      {"two values", kept + "\r\n" + kept},
      {"a JSON list", "[" + kept + "]"},
      {"null", "null"},
      {"GBK text", "{\"template_dir\": \"\xC4\xA3\xB0\xE5\"}"},
      {"a NUL byte after the value", concat({kept, std::string(1, '\0'), kept.substr(0, 20)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir());
    ConfigManager store = make();
    store.save_workspace_state(std::string("/first"));
    write_bytes(file("workspace.json"), c.text);
    EXPECT_FALSE(store.get_workspace_state().has_value());

    store.save_workspace_state(std::string("/new"));
    const auto aside = names_starting(dir(), "workspace.json.unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0], "workspace.json.unreadable-20240610-093005");
    EXPECT_EQ(read_bytes(file(aside[0])), c.text);
    const auto state = store.get_workspace_state();
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ((*state)["template_dir"], "/new");

    // The file just written reads, so the next save replaces it.
    store.save_workspace_state(std::string("/newer"));
    EXPECT_EQ(names_starting(dir(), "workspace.json.unreadable-").size(), 1u);
    EXPECT_EQ((*store.get_workspace_state())["template_dir"], "/newer");
  }

  // The typed save sets aside too; a second broken file gets its own name.
  write_bytes(file("workspace.json"), "{,}");
  WorkspaceRecord record;
  record.template_dir = "/typed";
  ConfigManager(base_).save_workspace_record(record);
  EXPECT_EQ(read_bytes(file("workspace.json.unreadable-20240610-093005-1")), "{,}");
  EXPECT_EQ(ConfigManager(base_).get_workspace_record(), record);
}

// A file that reads as a workspace (any object, also one whose members a
// workspace would not hold) is replaced, with nothing set aside.
TEST_F(StoreTest, ReadableWorkspaceFileIsReplacedWithNothingSetAside) {
  const std::string texts[] = {
      "{}",
      "{\"only\": 1}",
      "\r\n{\"field_values\": [1, 2], \"template_dir\": 5}\r\n",
      "{\"n\": 123456789012345678901234567890}",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    fs::remove_all(dir());
    ConfigManager store = make();
    write_bytes(file("workspace.json"), text);
    store.save_workspace_state(std::string("/new"));
    EXPECT_EQ(names_starting(dir(), ""), std::vector<std::string>{"workspace.json"});
    EXPECT_EQ((*store.get_workspace_state())["template_dir"], "/new");
    EXPECT_FALSE(store.get_workspace_state()->contains("only"));
  }
}

// Setting aside the workspace file follows the rules of the other four: a
// link stays and the file it names is set aside beside itself, a read-only
// file is neither moved nor replaced, a folder is left for the write to report.
TEST_F(StoreTest, UnreadableWorkspaceFileIsSetAsideByTheRulesOfTheOtherFiles) {
  const std::string elsewhere = base_ + "/elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(dir());
  write_bytes(elsewhere + "/ws.json", "broken");
  fs::create_symlink("../elsewhere/ws.json", file("workspace.json"));
  ConfigManager store = make();
  store.save_workspace_state(std::string("/new"));
  EXPECT_TRUE(fs::is_symlink(file("workspace.json")));
  EXPECT_EQ(names_starting(dir(), ""), std::vector<std::string>{"workspace.json"});
  const auto aside = names_starting(elsewhere, "ws.json.unreadable-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_bytes(elsewhere + "/" + aside[0]), "broken");
  EXPECT_EQ((*store.get_workspace_state())["template_dir"], "/new");

  fs::remove(file("workspace.json"));
  write_bytes(file("workspace.json"), "broken");
  fs::permissions(file("workspace.json"), fs::perms::owner_read);
  EXPECT_THROW(store.save_workspace_state(std::string("/new")), std::system_error);
  EXPECT_EQ(read_bytes(file("workspace.json")), "broken");
  EXPECT_EQ(names_starting(dir(), ""), std::vector<std::string>{"workspace.json"});

  fs::remove(file("workspace.json"));
  fs::create_directories(file("workspace.json"));
  EXPECT_THROW(store.save_workspace_state(std::string("/new")), std::system_error);
  EXPECT_TRUE(fs::is_directory(file("workspace.json")));
  EXPECT_EQ(names_starting(dir(), ""), std::vector<std::string>{"workspace.json"});
}

// The typed save writes the file the named-argument save writes for the same
// state, byte for byte, and reads back what it wrote.
TEST_F(StoreTest, WorkspaceRecordIsWrittenAsTheNamedArgumentsAreAndReadBack) {
  ConfigManager store = make();
  WorkspaceRecord record;
  record.template_dir = "/t";
  record.output_dir = "";
  record.field_values = FieldValues{{"甲", "值"}, {"乙", ""}};
  record.field_mappings = Json{{"甲", {{"target", "乙"}}}};
  record.marker_categories = MarkerCategories{{"甲", FieldType::REQUIRED}, {"乙", FieldType::SYSTEM_AUTO}};
  record.field_orders = Json{{"requiredGroup", {"甲"}}, {"autoGroup", {"乙"}}};
  record.current_template_id = "1.5";
  record.field_data = Json{{"乙", {{"auto_function", "time"}, {"value", "不存"}}}};

  store.save_workspace_record(record);
  const std::string typed = read_bytes(file("workspace.json"));
  EXPECT_EQ(typed, crlf({"{",
                         "  \"template_dir\": \"/t\",",
                         "  \"output_dir\": \"\",",
                         "  \"field_values\": {",
                         "    \"甲\": \"值\",",
                         "    \"乙\": \"\"",
                         "  },",
                         "  \"field_mappings\": {",
                         "    \"甲\": {",
                         "      \"target\": \"乙\"",
                         "    }",
                         "  },",
                         "  \"marker_categories\": {",
                         "    \"甲\": \"REQUIRED\",",
                         "    \"乙\": \"SYSTEM_AUTO\"",
                         "  },",
                         "  \"field_orders\": {",
                         "    \"requiredGroup\": [",
                         "      \"甲\"",
                         "    ],",
                         "    \"autoGroup\": [",
                         "      \"乙\"",
                         "    ]",
                         "  },",
                         "  \"current_template_id\": \"1.5\",",
                         "  \"current_preset_id\": null,",
                         "  \"field_data\": {",
                         "    \"乙\": {",
                         "      \"auto_function\": \"time\"",
                         "    }",
                         "  },",
                         "  \"saved_at\": \"2024-06-10T09:30:05.250000\"",
                         "}"}));
  store.save_workspace_state(std::string("/t"), std::string(""), Json{{"甲", "值"}, {"乙", ""}},
                             Json{{"甲", {{"target", "乙"}}}}, Json{{"甲", "REQUIRED"}, {"乙", "SYSTEM_AUTO"}},
                             record.field_orders, std::string("1.5"), std::nullopt,
                             Json{{"乙", {{"auto_function", "time"}}}});
  EXPECT_EQ(read_bytes(file("workspace.json")), typed);

  store.save_workspace_record(record);
  WorkspaceRecord kept = record;
  kept.field_data = Json{{"乙", {{"auto_function", "time"}}}};
  EXPECT_EQ(store.get_workspace_record(), kept);

  WorkspaceRecord empty;
  store.save_workspace_record(empty);
  const std::string typed_empty = read_bytes(file("workspace.json"));
  store.save_workspace_state();
  EXPECT_EQ(read_bytes(file("workspace.json")), typed_empty);
  EXPECT_EQ(store.get_workspace_record(), empty) << "saved_at is no member of the record";
}

// The typed read answers none where there is nothing to restore: no file, an
// unreadable one, and an empty object; any other object gives a record.
TEST_F(StoreTest, WorkspaceRecordIsNoneWithoutAStateToRestore) {
  ConfigManager store = make();
  EXPECT_FALSE(store.get_workspace_record().has_value());
  for (const std::string text : {"[1]", "{\"a\": ", "\xEF\xBB\xBF{}", "", "{}", "  {  }  "}) {
    write_bytes(file("workspace.json"), text);
    EXPECT_FALSE(store.get_workspace_record().has_value()) << text;
  }
  write_bytes(file("workspace.json"), "{\"only\": 1}");
  EXPECT_EQ(store.get_workspace_record(), WorkspaceRecord{});
  write_bytes(file("workspace.json"), "{\"template_dir\": \"/t\", \"field_values\": {\"甲\": 5, \"乙\": \"二\"}}");
  const std::optional<WorkspaceRecord> read = store.get_workspace_record();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->template_dir, "/t");
  EXPECT_EQ(read->field_values, (FieldValues{{"乙", "二"}}));
}

// ---- A large workspace -----------------------------------------------------

// How many markers the generated workspaces below hold.
constexpr int kManyMarkers = 20000;

// The generated workspaces' markers: three kinds of name, in an order that
// is neither sorted nor that of a hash.
std::string many_marker(int i) {
  const std::string n = std::to_string(static_cast<long long>(i) * 7919 % kManyMarkers);
  switch (i % 3) {
    case 0:
      return "字段" + n;
    case 1:
      return "field_" + n;
    default:
      return "標記 " + n;
  }
}

// Members as given one after another, a key possibly more than once.
template <class V>
using Given = std::vector<std::pair<std::string, V>>;

// What an object filled from `given` holds: each key once, in the place of
// its first occurrence, with its last value.
template <class V>
Given<V> first_place_last_value(const Given<V>& given) {
  std::unordered_map<std::string, std::size_t> place;
  Given<V> out;
  for (const auto& [key, value] : given) {
    const auto [it, added] = place.emplace(key, out.size());
    if (added) {
      out.emplace_back(key, value);
    } else {
      out[it->second].second = value;
    }
  }
  return out;
}

// The JSON text of an object of `members`, each value already JSON text,
// without white space (as nlohmann's dump writes it).
std::string compact_object(const Given<std::string>& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (out.size() > 1) out += ',';
    out += '"' + key + "\":" + value;
  }
  return out + '}';
}

// The store file's text of an object of `members` that stands at `depth`,
// each value already in its written form.
std::string written_object(const Given<std::string>& members, int depth) {
  if (members.empty()) return "{}";
  const std::string indent(static_cast<std::size_t>(depth + 1) * 2, ' ');
  std::string out = "{";
  for (const auto& [key, value] : members) {
    out += out.size() > 1 ? ",\r\n" : "\r\n";
    out += indent + '"' + key + "\": " + value;
  }
  return out + "\r\n" + std::string(static_cast<std::size_t>(depth) * 2, ' ') + '}';
}

// "" when `a` and `b` are equal, else where they first differ, with a little
// of each from there (the texts compared here are megabytes long).
std::string difference(const std::string& a, const std::string& b) {
  if (a == b) return "";
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const std::size_t from = at < 40 ? 0 : at - 40;
  return "at byte " + std::to_string(at) + " of " + std::to_string(a.size()) + " / " + std::to_string(b.size()) +
         ":\n" + a.substr(from, 120) + "\n" + b.substr(from, 120);
}

// A card's field data entry as the window hands it over, and what a save
// keeps of it: its members in their JSON text and in their written form.
struct CardData {
  std::string given;
  Given<std::string> kept;
  Given<std::string> kept_written;
};

CardData many_card_data(int i) {
  const std::string k = std::to_string(i);
  switch (i % 5) {
    case 0:
      return {
          R"({"value":"值","placeholder_spaces":2,"auto_params":{"k":)" + k +
              R"(},"auto_function":"amount_to_upper","mapped_from":"甲"})",
          {{"auto_function", "\"amount_to_upper\""}, {"auto_params", "{\"k\":" + k + "}"}, {"placeholder_spaces", "2"}},
          {{"auto_function", "\"amount_to_upper\""},
           {"auto_params", "{\r\n        \"k\": " + k + "\r\n      }"},
           {"placeholder_spaces", "2"}}};
    case 1:
      return {R"({"auto_function":"date_upper"})",
              {{"auto_function", "\"date_upper\""}},
              {{"auto_function", "\"date_upper\""}}};
    case 2:
      return {R"("time")", {}, {}};
    case 3:
      return {"{}", {}, {}};
    default:
      return {R"({"auto_params":{},"value":"x","placeholder_spaces":1.5})",
              {{"auto_params", "{}"}, {"placeholder_spaces", "1.5"}},
              {{"auto_params", "{}"}, {"placeholder_spaces", "1.5"}}};
  }
}

// Every member of a restored record but its field data, which the tests
// compare as text.
void expect_same_apart_from_field_data(const WorkspaceRecord& read, const WorkspaceRecord& expected) {
  EXPECT_EQ(read.template_dir, expected.template_dir);
  EXPECT_EQ(read.output_dir, expected.output_dir);
  EXPECT_EQ(read.field_values, expected.field_values);
  EXPECT_EQ(read.field_mappings, expected.field_mappings);
  EXPECT_EQ(read.marker_categories, expected.marker_categories);
  EXPECT_EQ(read.field_orders, expected.field_orders);
  EXPECT_EQ(read.current_template_id, expected.current_template_id);
  EXPECT_EQ(read.current_preset_id, expected.current_preset_id);
}

// A workspace of 20,000 markers, some of whose keys the window gave twice, is
// written with every key once in the place of its first occurrence and with
// its last value, byte for byte as the store writes every file; it reads back
// as the same record.
TEST_F(StoreTest, LargeWorkspaceIsWrittenInOrderByteForByteAndReadsBack) {
  constexpr FieldType kTypes[] = {FieldType::REQUIRED, FieldType::OPTIONAL, FieldType::SYSTEM_AUTO};
  Given<std::string> values;
  Given<FieldType> categories;
  Given<CardData> data;
  for (int i = 0; i < kManyMarkers; ++i) {
    values.emplace_back(many_marker(i), "值" + std::to_string(i));
    categories.emplace_back(many_marker(i), kTypes[i % 3]);
    data.emplace_back(many_marker(i), many_card_data(i));
    // Keys given again further on, with another value.
    if (i % 97 == 50) values.emplace_back(many_marker(i - 50), "改" + std::to_string(i));
    if (i % 89 == 40) categories.emplace_back(many_marker(i - 40), kTypes[(i + 1) % 3]);
    if (i % 83 == 30) data.emplace_back(many_marker(i - 30), many_card_data(i + 1));
  }

  WorkspaceRecord record;
  record.template_dir = "/模板";
  record.output_dir = "/输出";
  for (const auto& [marker, value] : values) record.field_values.insert_or_assign(marker, value);
  record.field_mappings = Json{{many_marker(1), {{"target", many_marker(2)}}}};
  for (const auto& [marker, type] : categories) record.marker_categories.insert_or_assign(marker, type);
  record.field_orders = Json{{"requiredGroup", {many_marker(0), many_marker(3)}}, {"autoGroup", Json::array()}};
  record.current_template_id = "1718000000.5";
  Given<std::string> given_data;
  for (const auto& [marker, entry] : data) given_data.emplace_back(marker, entry.given);
  const std::optional<Json> field_data = store::parse_store_text(compact_object(given_data));
  ASSERT_TRUE(field_data.has_value());
  record.field_data = *field_data;

  Given<std::string> written_values;
  Given<std::string> value_texts;
  for (const auto& [marker, value] : first_place_last_value(values)) {
    written_values.emplace_back(marker, '"' + value + '"');
    value_texts.emplace_back(marker, '"' + value + '"');
  }
  Given<std::string> written_categories;
  for (const auto& [marker, type] : first_place_last_value(categories)) {
    written_categories.emplace_back(marker, '"' + std::string(field_type_value(type)) + '"');
  }
  Given<std::string> written_data;
  Given<std::string> kept_data;
  Given<std::string> restored_data;
  for (const auto& [marker, entry] : first_place_last_value(data)) {
    written_data.emplace_back(marker, written_object(entry.kept_written, 2));
    kept_data.emplace_back(marker, compact_object(entry.kept));
    // An entry left with nothing is passed over when read.
    if (!entry.kept.empty()) restored_data.emplace_back(marker, compact_object(entry.kept));
  }
  ASSERT_EQ(written_values.size(), static_cast<std::size_t>(kManyMarkers));
  ASSERT_EQ(written_data.size(), static_cast<std::size_t>(kManyMarkers));
  const std::string m0 = many_marker(0);
  const std::string m1 = many_marker(1);
  const std::string m2 = many_marker(2);
  const std::string m3 = many_marker(3);
  // clang-format off
  const std::string expected =
      crlf({"{",
            "  \"template_dir\": \"/模板\",",
            "  \"output_dir\": \"/输出\",",
            "  \"field_values\": " + written_object(written_values, 1) + ",",
            "  \"field_mappings\": {",
            "    \"" + m1 + "\": {",
            "      \"target\": \"" + m2 + "\"",
            "    }",
            "  },",
            "  \"marker_categories\": " + written_object(written_categories, 1) + ",",
            "  \"field_orders\": {",
            "    \"requiredGroup\": [",
            "      \"" + m0 + "\",",
            "      \"" + m3 + "\"",
            "    ],",
            "    \"autoGroup\": []",
            "  },",
            "  \"current_template_id\": \"1718000000.5\",",
            "  \"current_preset_id\": null,",
            "  \"field_data\": " + written_object(written_data, 1) + ",",
            "  \"saved_at\": \"2024-06-10T09:30:05.250000\"",
            "}"});
  // clang-format on

  ConfigManager store = make();
  store.save_workspace_record(record);
  EXPECT_EQ(difference(read_bytes(file("workspace.json")), expected), "");

  // The named-argument save of the same state in stored form writes the same.
  Given<std::string> category_texts;
  for (const auto& [marker, type] : record.marker_categories) {
    category_texts.emplace_back(marker, '"' + std::string(field_type_value(type)) + '"');
  }
  store.save_workspace_state(record.template_dir, record.output_dir,
                             store::parse_store_text(compact_object(value_texts)).value(), record.field_mappings,
                             store::parse_store_text(compact_object(category_texts)).value(), record.field_orders,
                             record.current_template_id, record.current_preset_id,
                             store::parse_store_text(compact_object(kept_data)).value());
  EXPECT_EQ(difference(read_bytes(file("workspace.json")), expected), "");

  const std::optional<WorkspaceRecord> read = store.get_workspace_record();
  ASSERT_TRUE(read.has_value());
  expect_same_apart_from_field_data(*read, record);
  ASSERT_TRUE(read->field_data.has_value());
  EXPECT_EQ(difference(read->field_data->dump(), compact_object(restored_data)), "");
}

// A stored field data entry, and what a read keeps of it as JSON text (none
// when the entry is passed over).
struct StoredCardData {
  std::string stored;
  std::optional<std::string> read;
};

StoredCardData many_stored_card_data(int i) {
  const std::string k = std::to_string(i);
  switch (i % 6) {
    case 0:
      return {R"({"auto_function":"amount_to_upper","auto_params":{"k":)" + k +
                  R"(},"placeholder_spaces":2,"value":"值"})",
              R"({"auto_function":"amount_to_upper","auto_params":{"k":)" + k + R"(},"placeholder_spaces":2})"};
    case 1:
      return {R"({"placeholder_spaces":"3","auto_function":"Time","auto_params":[1]})", std::nullopt};
    case 2:
      return {R"("time")", std::nullopt};
    case 3:
      return {R"({"auto_params":{},"auto_function":"date_upper"})",
              R"({"auto_function":"date_upper","auto_params":{}})"};
    case 4:
      return {R"({"placeholder_spaces":1.5,"auto_function":"none"})",
              R"({"auto_function":"none","placeholder_spaces":1.5})"};
    default:
      // A member given twice in one entry: its last value counts.
      return {R"({"auto_function":"time","auto_function":5})", std::nullopt};
  }
}

// A workspace file of 20,000 markers in which keys occur twice, at the top
// and in the maps, reads back as the file says: each key in the place of its
// first occurrence, with its last value, which is then taken or passed over
// by its kind.
TEST_F(StoreTest, LargeWorkspaceFileWithRepeatedKeysReadsBackInOrderWithTheLastValues) {
  const std::string category_texts[] = {"\"REQUIRED\"", "\"OPTIONAL\"", "\"SYSTEM_AUTO\"", "\"WHATEVER\"", "7"};
  Given<std::string> values;
  Given<std::string> categories;
  Given<StoredCardData> data;
  for (int i = 0; i < kManyMarkers; ++i) {
    values.emplace_back(many_marker(i), i % 11 == 5 ? "5" : "\"值" + std::to_string(i) + '"');
    categories.emplace_back(many_marker(i), category_texts[i % 5]);
    data.emplace_back(many_marker(i), many_stored_card_data(i));
    // Keys given again further on, with another value, of another kind too.
    if (i % 97 == 50) values.emplace_back(many_marker(i - 50), i / 97 % 2 ? "null" : "\"改" + std::to_string(i) + '"');
    if (i % 89 == 40) categories.emplace_back(many_marker(i - 40), category_texts[(i + 2) % 5]);
    if (i % 83 == 30) data.emplace_back(many_marker(i - 30), many_stored_card_data(i + 1));
  }
  ConfigManager store = make();
  Given<std::string> stored_data;
  for (const auto& [marker, entry] : data) stored_data.emplace_back(marker, entry.stored);
  const std::string m1 = many_marker(1);
  const std::string m2 = many_marker(2);
  const std::string m3 = many_marker(3);
  write_bytes(
      file("workspace.json"),
      "{\"template_dir\": \"/甲\", \"output_dir\": \"/输出\", \"field_values\": " + compact_object(values) +
          ", \"field_mappings\": {\"" + m1 + "\": {\"target\": \"" + m2 + "\"}, \"" + m3 + "\": {\"target\": \"" + m2 +
          "\"}, \"" + m1 + "\": {\"target\": \"" + m3 + "\"}}, \"marker_categories\": " + compact_object(categories) +
          ", \"field_orders\": {\"requiredGroup\": [\"" + m1 +
          "\"]}, \"current_template_id\": \"1718000000.5\", \"current_preset_id\": null, \"field_data\": " +
          compact_object(stored_data) + ", \"template_dir\": \"/乙\", \"saved_at\": \"2024-06-10T09:30:05.250000\"}");

  WorkspaceRecord expected;
  expected.template_dir = "/乙";
  expected.output_dir = "/输出";
  for (const auto& [marker, text] : first_place_last_value(values)) {
    if (text.starts_with('"')) expected.field_values.insert_or_assign(marker, text.substr(1, text.size() - 2));
  }
  expected.field_mappings = Json{{m1, {{"target", m3}}}, {m3, {{"target", m2}}}};
  for (const auto& [marker, text] : first_place_last_value(categories)) {
    expected.marker_categories.insert_or_assign(marker, text == "\"OPTIONAL\""      ? FieldType::OPTIONAL
                                                        : text == "\"SYSTEM_AUTO\"" ? FieldType::SYSTEM_AUTO
                                                                                    : FieldType::REQUIRED);
  }
  expected.field_orders = Json{{"requiredGroup", {m1}}};
  expected.current_template_id = "1718000000.5";
  Given<std::string> read_data;
  for (const auto& [marker, entry] : first_place_last_value(data)) {
    if (entry.read) read_data.emplace_back(marker, *entry.read);
  }

  const std::optional<WorkspaceRecord> read = store.get_workspace_record();
  ASSERT_TRUE(read.has_value());
  expect_same_apart_from_field_data(*read, expected);
  ASSERT_TRUE(read->field_data.has_value());
  EXPECT_EQ(difference(read->field_data->dump(), compact_object(read_data)), "");
  // Passed over: the values of other kinds, the entries left with nothing.
  EXPECT_LT(read->field_values.size(), static_cast<std::size_t>(kManyMarkers));
  EXPECT_LT(read_data.size(), static_cast<std::size_t>(kManyMarkers));
}

// ---- Global preferences ------------------------------------------------------

TEST_F(StoreTest, PreferencesWithoutAFileHoldTheFourDefaults) {
  ConfigManager store = make();
  EXPECT_EQ(store.get_preference("theme", "dark"), "dark");
  EXPECT_EQ(store.get_preference("last_template_dir", ""), "");
  EXPECT_TRUE(store.get_preference("last_template_dir").is_null());
  EXPECT_EQ(store.get_all_preferences().dump(),
            R"({"theme":"dark","output_auto_open":true,"exit_auto_save":true,"auto_run_on_template_open":true})");
  EXPECT_FALSE(has("preferences.json"));

  store.set_preference("last_output_dir", "D:\\输出");
  // clang-format off
  EXPECT_EQ(read_bytes(file("preferences.json")),
            crlf({"{",
                  "  \"theme\": \"dark\",",
                  "  \"output_auto_open\": true,",
                  "  \"exit_auto_save\": true,",
                  "  \"auto_run_on_template_open\": true,",
                  "  \"last_output_dir\": \"D:\\\\输出\"",
                  "}"}));
  // clang-format on
}

TEST_F(StoreTest, PreferencesFromAFileGetNoDefaults) {
  fs::create_directories(dir());
  write_bytes(file("preferences.json"), "{\"theme\": \"light\", \"gone\": null}");
  ConfigManager store = make();
  EXPECT_EQ(store.get_preference("output_auto_open", true), true);
  EXPECT_TRUE(store.get_preference("gone", "fallback").is_null()) << "a stored null is an answer";
  EXPECT_EQ(store.get_all_preferences().dump(), R"({"theme":"light","gone":null})");

  Json copy = store.get_all_preferences();
  copy["theme"] = "dark";
  EXPECT_EQ(store.get_preference("theme"), "light");

  Json changes = Json::object();
  changes["output_auto_open"] = false;
  changes["theme"] = "dark";
  store.update_preferences(changes);
  EXPECT_EQ(store.get_all_preferences().dump(), R"({"theme":"dark","gone":null,"output_auto_open":false})");

  // Every set and update rewrites the file, also without a change.
  fs::remove(file("preferences.json"));
  store.set_preference("theme", "dark");
  EXPECT_TRUE(has("preferences.json"));
  fs::remove(file("preferences.json"));
  store.update_preferences(Json::object());
  EXPECT_TRUE(has("preferences.json"));
  EXPECT_EQ(ConfigManager(base_).get_all_preferences().dump(),
            R"({"theme":"dark","gone":null,"output_auto_open":false})");
}

TEST_F(StoreTest, UnreadablePreferencesGiveAnEmptyMapAndAreKeptAside) {
  for (const auto& c : kUnreadableCommon) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir());
    fs::create_directories(dir());
    write_bytes(file("preferences.json"), c.text);
    ConfigManager store = make();
    EXPECT_EQ(store.get_preference("theme", "dark"), "dark");
    EXPECT_EQ(store.get_preference("exit_auto_save", true), true);
    EXPECT_TRUE(store.get_all_preferences().empty());
    store.set_preference("theme", "light");
    EXPECT_EQ(read_bytes(file("preferences.json")), "{\r\n  \"theme\": \"light\"\r\n}");
    const auto aside = names_starting(dir(), "preferences.json.unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_bytes(file(aside[0])), c.text);
  }
}

// ---- Enumerations ------------------------------------------------------------

TEST(StoreEnumerations, ValueTexts) {
  const std::pair<MappingRuleType, const char*> rules[] = {
      {MappingRuleType::CUSTOM, "custom"},
      {MappingRuleType::AMOUNT_TO_UPPER, "amount_to_upper"},
      {MappingRuleType::AMOUNT_TO_LOWER, "amount_to_lower"},
      {MappingRuleType::DATE_TO_UPPER, "date_to_upper"},
      {MappingRuleType::DATE_TO_LOWER, "date_to_lower"},
  };
  for (const auto& [member, text] : rules) {
    EXPECT_EQ(mapping_rule_type_value(member), text);
    EXPECT_EQ(mapping_rule_type_from_value(text), member);
  }
  EXPECT_FALSE(mapping_rule_type_from_value("Custom").has_value());
  EXPECT_EQ(static_cast<int>(MappingRuleType::DATE_TO_LOWER), 4);
  EXPECT_EQ(auto_function_value(AutoFunction::PLACEHOLDER), "placeholder");
}

}  // namespace
}  // namespace quernly
