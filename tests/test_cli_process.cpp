/*
 * Starts the program under test as a child process and reads back the files a run leaves behind.
 * The run variants share one helper that builds the launch settings; each then adjusts only what
 * differs, such as the program path, the user or standard input, before a child is made from them.
 * A finished run yields its result, while a started one hands the live child to the caller.
 * Documents are checked separately, by reading the main XML entry of the .docx package.
 */
#include "test_cli_process.h"

#include <pugixml.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "docx_fixture.h"
#include "test_support.h"

namespace quernly::clitest {

namespace fs = std::filesystem;

std::string executable() { return QUERNLY_EXE; }

namespace {

// How the executable is started for `args` in `cwd` with `streams`. Its
// stdout pipe holds one page: a child whose output nobody reads waits after a
// few lines.
fixture::Launch launch(const std::vector<std::string>& args, const std::string& cwd, Streams streams) {
  using fixture::Stream;
  fixture::Launch l{.program = executable(), .args = args, .cwd = cwd, .out_pipe_bytes = 4096};
  switch (streams) {
    case Streams::Captured:
      break;
    case Streams::Closed:
      l.in = l.out = l.err = Stream::Closed;
      break;
    case Streams::BrokenStdout:
      l.out = Stream::Broken;
      break;
    case Streams::FullStdout:
      l.out = Stream::Full;
      break;
  }
  return l;
}

}  // namespace

fixture::Child start(const std::vector<std::string>& args, const std::string& cwd) {
  return fixture::Child(launch(args, cwd, Streams::Captured));
}

Result run(const std::vector<std::string>& args, const std::string& cwd, Streams streams) {
  return fixture::Child(launch(args, cwd, streams)).finish();
}

UnprivilegedProgram::UnprivilegedProgram() : program_(executable()) {
  // For an ordinary user folder_ stays empty and program_ remains the built executable.
  if (::geteuid() != 0) return;
  // Folder and copy: mode 755, whatever the umask.
  constexpr auto kOpenToRead = fs::perms(0755);
  folder_.emplace();
  fs::permissions(folder_->path(), kOpenToRead);
  program_ = folder_->file(fs::path(executable()).filename().string());
  fs::copy_file(executable(), program_);
  fs::permissions(program_, kOpenToRead);
}

std::string UnprivilegedProgram::cannot_run_in(const std::string& cwd) const {
  // The working folder needs write and search permission as well as read, because runs create
  // their output there.
  return fixture::unprivileged_user_cannot_reach({{program_, R_OK | X_OK}, {cwd, R_OK | W_OK | X_OK}});
}

Result UnprivilegedProgram::run(const std::vector<std::string>& args, const std::string& cwd) const {
  fixture::Launch l = launch(args, cwd, Streams::Captured);
  // launch() has filled in the built executable, so the path must be replaced by the one chosen in
  // the constructor.
  l.program = program_;
  l.unprivileged = true;
  return fixture::Child(l).finish();
}

Result run_with_input(const std::vector<std::string>& args, const std::string& cwd, const std::string& input) {
  fixture::Launch l = launch(args, cwd, Streams::Captured);
  l.in = fixture::Stream::Pipe;
  l.input = input;
  return fixture::Child(l).finish();
}

namespace {

// Appends text in document order, descending only into runs and hyperlinks. A run "{地" followed by
// a hyperlink holding the run "址}" gives "{地址}".
void collect_text(pugi::xml_node node, std::string& text) {
  for (auto child : node.children()) {
    const std::string_view name = child.name();
    if (name == "w:t") {
      text += child.text().get();
    } else if (name == "w:tab") {
      text += '\t';
    } else if (name == "w:br") {
      text += '\n';
    } else if (name == "w:r" || name == "w:hyperlink") {
      collect_text(child, text);
    }
  }
}

}  // namespace

std::vector<std::string> paragraph_texts(const std::string& docx_path) {
  const std::string xml = fixture::read_entry(docx_path, "word/document.xml");
  pugi::xml_document doc;
  // The placeholder entry keeps a parse failure distinct from a document without paragraphs, which
  // gives an empty vector.
  if (!doc.load_buffer(xml.data(), xml.size())) return {"<unreadable document>"};
  std::vector<std::string> texts;
  const auto body = doc.child("w:document").child("w:body");
  for (auto p : body.children("w:p")) {
    std::string text;
    collect_text(p, text);
    texts.push_back(text);
  }
  // Tables come in a second pass, so a paragraph after a table is still listed before that table's
  // cells. Tables nested inside a cell are not visited.
  for (auto tbl : body.children("w:tbl")) {
    for (auto tr : tbl.children("w:tr")) {
      for (auto tc : tr.children("w:tc")) {
        for (auto p : tc.children("w:p")) {
          std::string text;
          collect_text(p, text);
          texts.push_back(text);
        }
      }
    }
  }
  return texts;
}

std::string fixture_text(const std::string& name) {
  std::ifstream in(std::string(QUERNLY_CLI_FIXTURES) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  std::ostringstream s;
  // An empty file inserts no characters, which sets the fail state on s, but str() still returns
  // an empty string.
  s << in.rdbuf();
  return s.str();
}

}  // namespace quernly::clitest
