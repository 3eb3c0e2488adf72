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

namespace {

// Starts the executable; `input`, when given, is what its stdin carries.
Running spawn(const std::vector<std::string>& args, const std::string& cwd, Streams streams,
              const std::string* input) {
  int out_pipe[2];
  int err_pipe[2];
  int in_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
      (input && ::pipe2(in_pipe, O_CLOEXEC) != 0)) {
    throw std::runtime_error("pipe failed");
  }
  if (input) {
    // The whole input fits into the pipe, so it is written before the child starts.
    if (input->size() > 4096 || ::write(in_pipe[1], input->data(), input->size()) != ssize_t(input->size())) {
      throw std::runtime_error("input too long for the pipe");
    }
    ::close(in_pipe[1]);
  }
  // One page: a child whose output nobody reads waits after a few lines.
  ::fcntl(out_pipe[0], F_SETPIPE_SZ, 4096);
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
    // The child starts with the signals' default actions, whatever this
    // process was started with: a test run in the background of a shell
    // ignores SIGINT, one under nohup ignores SIGHUP, and the program keeps a
    // signal its caller ignores.
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    if (streams == Streams::Closed) {
      ::close(0);
      ::close(1);
      ::close(2);
    } else {
      const int in = input ? in_pipe[0] : ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
      if (streams == Streams::FullStdout) {
        ::dup2(::open("/dev/full", O_WRONLY), 1);
      } else {
        ::dup2(out_pipe[1], 1);
      }
      ::dup2(err_pipe[1], 2);
    }
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }

  if (input) ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  return Running{pid, out_pipe[0], err_pipe[0]};
}

}  // namespace

Running start(const std::vector<std::string>& args, const std::string& cwd) {
  return spawn(args, cwd, Streams::Captured, nullptr);
}

std::string read_until(const Running& child, const std::string& text) {
  std::string out;
  bool open = true;
  while (open && out.find(text) == std::string::npos) {
    pollfd fd = {child.out_fd, POLLIN, 0};
    if (::poll(&fd, 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    drain(child.out_fd, out, open);
  }
  return out;
}

Result finish(Running& child, std::string out) {
  Result result;
  result.out = std::move(out);
  bool out_open = child.out_fd >= 0;
  bool err_open = true;
  while (out_open || err_open) {
    pollfd fds[2] = {{out_open ? child.out_fd : -1, POLLIN, 0}, {err_open ? child.err_fd : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (out_open && fds[0].revents) drain(child.out_fd, result.out, out_open);
    if (err_open && fds[1].revents) drain(child.err_fd, result.err, err_open);
  }
  if (child.out_fd >= 0) ::close(child.out_fd);
  ::close(child.err_fd);
  child.out_fd = child.err_fd = -1;

  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

Result run(const std::vector<std::string>& args, const std::string& cwd, Streams streams) {
  Running child = spawn(args, cwd, streams, nullptr);
  return finish(child);
}

Result run_with_input(const std::vector<std::string>& args, const std::string& cwd, const std::string& input) {
  Running child = spawn(args, cwd, Streams::Captured, &input);
  return finish(child);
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
