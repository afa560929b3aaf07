/*
 * Runs one child process at a time, with its output going to files in a folder, and lets a test
 * poll for its end or for text it prints. Start first kills an earlier child, then builds the
 * argument and environment arrays and spawns; Wait, Kill and the destructor collect the child and
 * set m_pid back to -1. The checks for its end go through ProcessEnded, which leaves the child to
 * be waited for, so Running and WaitForText can ask repeatedly and Wait still gets the exit
 * status.
 */
#include "testsupport/ChildProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "testsupport/ProgramWindows.h"

namespace testsupport {

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

bool WaitUntil(double seconds, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One more call after the deadline: `done` is asked at least once even when `seconds` is 0, and
  // a change during the last sleep still counts.
  return done();
}

int CountOf(const std::string& text, const std::string& part) {
  if (part.empty()) return 0;
  int n = 0;
  // The search resumes after the whole match, so matches do not overlap: "aa" is found twice in
  // "aaaa" and once in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

ChildProgram::ChildProgram(std::string folder) : m_folder(std::move(folder)) {
  while (m_folder.size() > 1 && m_folder.back() == '/') m_folder.pop_back();
}

ChildProgram::~ChildProgram() { Kill(); }

bool ChildProgram::Start(const std::string& program, const std::vector<std::string>& args,
                         const ChildOptions& options) {
  Kill();
  m_why.clear();
  m_separateErr = options.separateErr;
  std::vector<std::string> argStore = options.launcher;
  argStore.push_back(program);
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into argStore's strings, so argStore must not change or go away before the spawn;
  // envp depends on envStore in the same way.
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = ChildEnvironment(options.display, options.env);
  std::vector<char*> envp;
  // The test's own variables come first, then those of `env`: `unset` leaves out only the former.
  const size_t own = envStore.size() - options.env.size();
  for (size_t i = 0; i < envStore.size(); ++i) {
    bool left = false;
    // The comparison takes in the '=', so unsetting FOO keeps FOOBAR=1.
    for (const std::string& name : options.unset)
      left = left || (i < own && envStore[i].compare(0, name.size() + 1, name + "=") == 0);
    if (!left) envp.push_back(envStore[i].data());
  }
  envp.push_back(nullptr);

  const std::string out = m_folder + "/out.txt", err = m_folder + "/err.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (m_separateErr) {
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  } else {
    unlink(err.c_str());
    // Descriptor 2 becomes a copy of 1, which the action above has already opened; the two share
    // one file position, so neither stream overwrites the other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  // posix_spawnp: a launcher is named as a shell names commands.
  const int rc = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    m_pid = -1;
    m_why = "cannot start " + argStore.front() + ": " + strerror(rc);
    return false;
  }
  return true;
}

bool ChildProgram::Running() const { return m_pid > 0 && !ProcessEnded(m_pid); }

int ChildProgram::Wait(double seconds) {
  if (m_pid <= 0) return -1;
  // On a timeout the child keeps running and m_pid stays set, so Wait can be called again; -1 also
  // stands for a child ended by a signal.
  if (!WaitUntil(seconds, [&] { return ProcessEnded(m_pid); })) return -1;
  int status = 0;
  waitpid(m_pid, &status, 0);
  m_pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChildProgram::Kill() {
  if (m_pid <= 0) return;
  // SIGTERM first: a launcher script then stops what it started (a compositor of its own).
  kill(m_pid, SIGTERM);
  if (!WaitUntil(10, [&] { return ProcessEnded(m_pid); })) kill(m_pid, SIGKILL);
  waitpid(m_pid, nullptr, 0);
  m_pid = -1;
}

std::string ChildProgram::Out() const { return ReadFile(m_folder + "/out.txt"); }

std::string ChildProgram::Err() const { return m_separateErr ? ReadFile(m_folder + "/err.txt") : std::string(); }

bool ChildProgram::WaitForText(const std::string& text, int count, double seconds) const {
  // Err is empty when both streams share out.txt, so no text is counted twice.
  auto seen = [&] { return CountOf(Out(), text) + CountOf(Err(), text) >= count; };
  WaitUntil(seconds, [&] { return m_pid <= 0 || ProcessEnded(m_pid) || seen(); });
  // Counts again after the wait, so that text printed just before the child ended is found.
  return seen();
}

}  // namespace testsupport
