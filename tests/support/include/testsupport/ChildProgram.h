// A program that a test runs as a child process, as a user would start it: its arguments as
// given, an environment made from the test's own (ChildEnvironment), standard input from
// /dev/null, and standard output and error collected in files that the test can read while
// the program runs. A child still running when the object goes is ended and waited for, so
// that no test leaves a process behind.
//
//   ChildProgram child(folder);            // the output files go into `folder`
//   child.Start(path, {"-qaf=0"});         // false (and Why()) when it cannot be started
//   child.WaitForText("Reloaded", 1, 60);  // evidence from its output, not time passing
//   int status = child.Wait();             // its exit status; -1: a signal ended it, or it
//                                          // had not ended within the bound
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct ChildOptions {
  bool display = true;                // false: without DISPLAY and WAYLAND_DISPLAY
  std::vector<std::string> env;       // "NAME=value", replacing or adding that variable
  std::vector<std::string> unset;     // names of the test's variables left out (not of `env`)
  std::vector<std::string> launcher;  // a command that runs the program (its arguments first)
  bool separateErr = false;           // standard error in a file of its own ("err.txt")
};

class ChildProgram {
 public:
  explicit ChildProgram(std::string folder);
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  bool Start(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options = {});
  const std::string& Why() const { return m_why; }
  pid_t Pid() const { return m_pid; }
  bool Running() const;

  // Waits for the end, at most `seconds`: the exit status, or -1 when a signal ended it or it
  // is still running (it is then left running; Kill ends it).
  int Wait(double seconds = 120);
  void Kill();  // SIGTERM (SIGKILL after 10 s) and wait, when still running

  std::string Out() const;  // standard output so far (with standard error unless separate)
  std::string Err() const;  // standard error so far; "" unless separate
  // Waits until the output holds `text` at least `count` times, at most `seconds`, and gives
  // up early when the program has ended without it.
  bool WaitForText(const std::string& text, int count = 1, double seconds = 60) const;

 private:
  std::string m_folder;
  std::string m_why;
  pid_t m_pid = -1;
  bool m_separateErr = false;
};

// Polls `done` every 20 ms until it holds (true) or `seconds` have passed (false): a bound
// against a hang, never the expected duration of anything.
bool WaitUntil(double seconds, const std::function<bool()>& done);

// Occurrences of `part` in `text`.
int CountOf(const std::string& text, const std::string& part);

}  // namespace testsupport
