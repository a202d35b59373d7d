#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

namespace tmu::e2e {

std::vector<SeenBox> ParseBoxes(const std::string& out) {
  // Strict: a box is exactly its marker, the four header lines in order, prompt lines that
  // each begin with "| ", and its end marker. Anything else inside a box is a fault of the
  // program, not something to read past. Only a box cut short by the end of the output (a
  // killed program) is taken as far as it goes.
  std::vector<SeenBox> boxes;
  std::istringstream in(out);
  std::string line;
  const auto malformed = [](const std::string& what, const std::string& l) {
    throw std::runtime_error("malformed message box: " + what + ": [" + l + "]");
  };
  const auto header = [&](const std::string& l, const std::string& name) {
    if (l.rfind(name, 0) != 0) malformed("expected " + name, l);
    return l.substr(name.size());
  };
  while (std::getline(in, line)) {
    if (line != "=== MessageBox ===") continue;
    SeenBox b;
    std::string fields[4];
    const char* names[4] = {"Title: ", "Icon: ", "Buttons: ", "Prompt:"};
    bool complete = true;
    for (int k = 0; k < 4 && complete; ++k) {
      if (!std::getline(in, line) || in.eof()) {
        complete = false;
      } else {
        fields[k] = header(line, names[k]);
      }
    }
    if (complete && !fields[3].empty()) malformed("text after Prompt:", line);
    b.title = fields[0], b.icon = fields[1], b.buttons = fields[2];
    bool first = true;
    while (complete) {
      if (!std::getline(in, line)) break;
      if (line == "=== End ===") break;
      if (in.eof()) break;  // a last line cut short
      if (line.rfind("| ", 0) != 0) malformed("a prompt line without \"| \"", line);
      if (!first) b.prompt += "\n";
      b.prompt += line.substr(2);
      first = false;
    }
    boxes.push_back(b);
  }
  return boxes;
}

Process::Process(const std::string& exe, const std::map<std::string, std::string>& env,
                 const std::string& input, bool keepInputOpen,
                 const std::function<void()>& inChild) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) throw std::runtime_error("pipe");
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    dup2(inPipe[0], STDIN_FILENO);
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    // Nothing else of the test process goes with it: another test thread's pipes held here
    // would keep that program from seeing the end of its input, and every inherited descriptor
    // takes one of the handles a test may limit.
    closefrom(STDERR_FILENO + 1);
    if (inChild) inChild();
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    execve(exe.c_str(), argv, envp.data());
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  // The answers fit in the pipe's buffer; closing it gives the program its end of input.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) {
    ssize_t written = write(inPipe[1], input.data(), input.size());
    (void)written;
  }
  if (keepInputOpen) {
    inFd_ = inPipe[1];
  } else {
    close(inPipe[1]);
  }
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
}

Process::~Process() {
  if (!exited_) {
    Kill(SIGKILL);
    Wait();
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
  if (inFd_ >= 0) close(inFd_);
}

void Process::Send(const std::string& input) {
  if (inFd_ < 0) throw std::runtime_error("input closed");
  if (write(inFd_, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    throw std::runtime_error("write to the program's input");
}

void Process::CloseInput() {
  if (inFd_ >= 0) close(inFd_);
  inFd_ = -1;
}

bool Process::Pump(int timeoutMs) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  const int n = poll(fds, 2, timeoutMs);
  if (n <= 0) return false;
  bool any = false;
  char buf[65536];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
    const ssize_t r = read(fds[i].fd, buf, sizeof buf);
    if (r > 0) {
      (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(r));
      any = true;
    } else {
      close(i == 0 ? outFd_ : errFd_);
      (i == 0 ? outFd_ : errFd_) = -1;
    }
  }
  return any;
}

bool Process::WaitFor(const std::string& needle, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (out_.find(needle) != std::string::npos || err_.find(needle) != std::string::npos)
      return true;
    if (outFd_ < 0 && errFd_ < 0) return false;
    Pump(20);
  }
  return false;
}

void Process::Kill(int signal) {
  if (!exited_) kill(pid_, signal);
}

int Process::Wait(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!exited_) {
    if (outFd_ >= 0 || errFd_ >= 0) Pump(20);
    const pid_t r = waitpid(pid_, &status_, (outFd_ >= 0 || errFd_ >= 0) ? WNOHANG : 0);
    if (r == pid_) {
      exited_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() > end) {
      timedOut_ = true;
      kill(pid_, SIGKILL);
    }
  }
  while (outFd_ >= 0 || errFd_ >= 0) Pump(100);
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

RunResult Run(const std::string& exe, const std::map<std::string, std::string>& env,
              const std::string& input) {
  Process p(exe, env, input);
  const int code = p.Wait();
  return {code, p.out(), p.err(), ParseBoxes(p.out())};
}

}  // namespace tmu::e2e
