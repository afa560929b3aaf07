/*
 * Answers the options common to command-line programs and finds their data folder, keeping no
 * state between calls. AnswerHelpOrVersion lets FindHelpOrVersion choose the answer, then hands it
 * to the printing functions, which write to whatever stream they are given. TakeVerbose edits the
 * caller's argv in place, so positional arguments are best counted after it. The folder functions
 * join paths by plain concatenation and ask the file system on each call.
 */
#include "program/ProgramInfo.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstring>

#if !defined(MOX_VERSION) || !defined(MOX_DATA_FROM_PROGRAM)
#error "MOX_VERSION and MOX_DATA_FROM_PROGRAM are set by tools/program/CMakeLists.txt"
#endif

namespace MoxProgram {

const char* Version() { return MOX_VERSION; }

Answer FindHelpOrVersion(int argc, const char* const* argv) {
  // Stops at a null entry as well as at argc. The first match wins, so "--version --help" gives
  // Version.
  for (int i = 1; i < argc && argv[i]; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--") == 0) break;
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) return Answer::Help;
    if (std::strcmp(a, "--version") == 0) return Answer::Version;
  }
  return Answer::None;
}

void PrintVersion(FILE* out, const char* name) {
  std::fprintf(out, "%s (MoxPlayer) %s\n", name, Version());
}

void PrintStandardOptions(FILE* out) {
  std::fputs("  -h, --help                show this help and exit\n"
             "  --version                 show the version and exit\n",
             out);
}

void PrintVerboseOption(FILE* out) {
  std::fputs("  -v, --verbose             print progress messages too\n", out);
}

// Compacts argv in place: kept never passes i, so no unread entry is overwritten. For {"p", "-v",
// "a", "--", "-v"} it leaves {"p", "a", "--", "-v"} with argc 4.
bool TakeVerbose(int& argc, char** argv) {
  bool found = false;
  int kept = 1;
  bool ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!ended && a && std::strcmp(a, "--") == 0) ended = true;
    if (!ended && a && (std::strcmp(a, "-v") == 0 || std::strcmp(a, "--verbose") == 0)) {
      found = true;
      continue;
    }
    argv[kept++] = argv[i];
  }
  // With argc 0, kept is still 1, and storing it would invent an argument.
  if (argc > 0) {
    argc = kept;
    argv[argc] = nullptr;
  }
  return found;
}

void PrintUsage(FILE* out, const Usage& usage) {
  std::fprintf(out, "Usage: %s%s%s\n", usage.name, usage.synopsis ? " " : "",
               usage.synopsis ? usage.synopsis : "");
  if (usage.about) std::fprintf(out, "%s", usage.about);
  std::fputs("\nOptions:\n", out);
  if (usage.options) std::fputs(usage.options, out);
  PrintVerboseOption(out);
  PrintStandardOptions(out);
}

bool AnswerHelpOrVersion(int argc, const char* const* argv, const Usage& usage) {
  switch (FindHelpOrVersion(argc, argv)) {
    case Answer::None:
      return false;
    case Answer::Help:
      PrintUsage(stdout, usage);
      break;
    case Answer::Version:
      PrintVersion(stdout, usage.name);
      break;
  }
  std::fflush(stdout);
  return true;
}

int UsageError(const char* name, const char* format, ...) {
  char message[512];
  va_list args;
  va_start(args, format);
  // Text beyond 511 characters is cut off, still null-terminated.
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  std::fprintf(stderr, "%s: %s (see %s --help)\n", name, message, name);
  return kExitFailure;
}

std::string DataFolder(const std::string& programFolder, const char* probe) {
  struct stat info;
  if (stat((programFolder + probe).c_str(), &info) == 0) return programFolder;
  const std::string installed = programFolder + MOX_DATA_FROM_PROGRAM;
  if (stat((installed + probe).c_str(), &info) == 0) return installed;
  return programFolder;
}

bool RunsInstalled(const std::string& programFolder) {
  struct stat info;
  // info is filled only when stat succeeds, so the mode test must come second.
  return stat((programFolder + MOX_DATA_FROM_PROGRAM).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace MoxProgram
