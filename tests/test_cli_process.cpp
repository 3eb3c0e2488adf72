#include "test_cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "docx_fixture.h"

namespace quernly::clitest {

std::string executable() { return QUERNLY_EXE; }

namespace {

void drain(int fd, std::string& into, bool& open) {
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    open = false;
  }
}

}  // namespace

Result run(const std::vector<std::string>& args, const std::string& cwd, Streams streams) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const std::string exe = executable();
  std::vector<std::string> argv_text = {exe};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  if (streams == Streams::BrokenStdout) {
    // The reader is gone before the child writes anything.
    ::close(out_pipe[0]);
    out_pipe[0] = -1;
  }

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    if (streams == Streams::Closed) {
      ::close(0);
      ::close(1);
      ::close(2);
    } else {
      const int null_in = ::open("/dev/null", O_RDONLY);
      ::dup2(null_in, 0);
      ::dup2(out_pipe[1], 1);
      ::dup2(err_pipe[1], 2);
    }
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }

  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  Result result;
  bool out_open = out_pipe[0] >= 0;
  bool err_open = true;
  while (out_open || err_open) {
    pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? err_pipe[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (out_open && fds[0].revents) drain(out_pipe[0], result.out, out_open);
    if (err_open && fds[1].revents) drain(err_pipe[0], result.err, err_open);
  }
  if (out_pipe[0] >= 0) ::close(out_pipe[0]);
  ::close(err_pipe[0]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

namespace {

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
  if (!doc.load_buffer(xml.data(), xml.size())) return {"<unreadable document>"};
  std::vector<std::string> texts;
  const auto body = doc.child("w:document").child("w:body");
  for (auto p : body.children("w:p")) {
    std::string text;
    collect_text(p, text);
    texts.push_back(text);
  }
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
  s << in.rdbuf();
  return s.str();
}

}  // namespace quernly::clitest
