// Runs the real updater as a child process: environment, input, output and a hard time limit.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tmu::e2e {

struct SeenBox {
  std::string title;
  std::string icon;
  std::string buttons;
  std::string prompt;  // as shown (escapes kept), one "\n" for each CR LF of the prompt
};

// The message-box blocks that the updater wrote on its standard output. Throws
// std::runtime_error for a box that does not keep to the format.
std::vector<SeenBox> ParseBoxes(const std::string& out);

class Process {
 public:
  // Starts exe with exactly the given environment; input is written to its standard input,
  // which is then closed unless keepInputOpen (the program then waits at its first question).
  // inChild, when given, runs in the child just before the program is started (limits, the
  // working folder).
  Process(const std::string& exe, const std::map<std::string, std::string>& env,
          const std::string& input, bool keepInputOpen = false,
          const std::function<void()>& inChild = nullptr);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // More input, for a program started with keepInputOpen; CloseInput gives it its end.
  void Send(const std::string& input);
  void CloseInput();
  // Reads output until `needle` appears in standard error or output; false on timeout or exit.
  bool WaitFor(const std::string& needle, std::chrono::milliseconds timeout);
  void Kill(int signal);
  // Waits for the end (killing it after the limit); returns the exit status, or 128 + signal.
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(120));

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  bool timedOut() const { return timedOut_; }
  pid_t pid() const { return pid_; }
  // After Wait: whether the kernel wrote a core dump as the program ended.
  bool coreDumped() const { return exited_ && WIFSIGNALED(status_) && WCOREDUMP(status_); }

 private:
  bool Pump(int timeoutMs);

  pid_t pid_ = -1;
  int inFd_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
  bool exited_ = false;
  int status_ = 0;
  bool timedOut_ = false;
};

struct RunResult {
  int exitCode;
  std::string out;
  std::string err;
  std::vector<SeenBox> boxes;
};

RunResult Run(const std::string& exe, const std::map<std::string, std::string>& env,
              const std::string& input = "");

}  // namespace tmu::e2e
