// Runs a demo program the way a user does: the program copied into a fresh folder beside the
// generated content (the scene folder and the soundtrack), started there with the silent audio
// device, its standard output and error collected. Screenshots land in that folder.
#pragma once

#include <stdlib.h>  // mkdtemp
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace demorun {

struct RunResult {
  int exitCode = -1;
  double seconds = 0;
  std::filesystem::file_time_type ended;  // when the program had exited, on the files' clock
  std::string output;  // standard output and error
};

// A fresh folder "NAME-XXXXXX" in the temporary folder (of this run alone: the same tests may
// run at once from other build folders on the machine), filled with the program and the
// content the build wrote to MOX_CONTENT_DIR. The caller removes it.
[[nodiscard]] inline std::filesystem::path PrepareFolder(const std::string& program, const std::string& name) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return {};
  const fs::path dir = pattern;
  fs::copy_file(program, dir / fs::path(program).filename());
  fs::copy_file(std::string(MOX_CONTENT_DIR) + "/soundtrack.mp3", dir / "soundtrack.mp3");
  fs::copy(std::string(MOX_CONTENT_DIR) + "/skellington", dir / "skellington",
           fs::copy_options::recursive);
  return dir;
}

// Runs the copy of `program` in `dir` with `options` (already quoted as needed); `env` is put
// before the program on the shell's command line ("env -u DISPLAY" and the like).
inline RunResult Run(const std::string& program, const std::filesystem::path& dir,
                     const std::string& options, const std::string& env = "") {
  namespace fs = std::filesystem;
  RunResult r;
  const std::string cmd = "cd '" + dir.string() + "' && SDL_AUDIODRIVER=dummy " + env + " ./" +
                          fs::path(program).filename().string() + " " + options + " 2>&1";
  const auto start = std::chrono::steady_clock::now();
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int status = pclose(p);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.ended = std::filesystem::file_time_type::clock::now();
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace demorun
