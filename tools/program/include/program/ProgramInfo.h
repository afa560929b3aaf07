// ProgramInfo: the manners every program of the project shares.
//
// Purpose: one version for the whole project, and the same answers everywhere to the options
// users and tools expect of a Linux program:
//   --help, -h   the usage on standard output, status 0
//   --version    "NAME (MoxPlayer) VERSION" on standard output, status 0
//   a usage error  one line "NAME: WHAT (see NAME --help)" on standard error, status 1
//   -v, --verbose  progress messages too; without it a program prints only what its user
//                  needs (its results, warnings and errors)
// Exit status: 0 when the program did its job, 1 when anything failed (usage errors included).
//
// Use in a command-line program, first thing in main:
//     const MoxProgram::Usage usage = {"mox-info", "FILE", "Prints a summary of a MOX scene.\n",
//                                      nullptr};
//     if (MoxProgram::AnswerHelpOrVersion(argc, argv, usage)) return 0;
//     if (argc != 2) return MoxProgram::UsageError(usage.name, "expected one FILE");
// Shell programs do not call it: the shell answers for them before it opens anything, from the
// application's QORShell::Usage (shell/include/shell/QORShell.h).
//
// Does not: parse the program's other options; it only recognises the three names above, as
// whole arguments, before a "--" that ends the options.
#pragma once

#include <cstdio>
#include <string>

namespace MoxProgram {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

// The project's version, "MAJOR.MINOR.PATCH".
const char* Version();

// What --help prints, in this order:
//   Usage: NAME SYNOPSIS
//   ABOUT
//   Options:
//   OPTIONS (then the lines for -h/--help and --version)
struct Usage {
  const char* name;      // the program as users type it, "mox-info"
  const char* synopsis;  // what follows the name, "FILE [--png OUT]"; may be null
  const char* about;     // what the program does: lines, each ending in '\n'; may be null
  const char* options;   // its own options, one per line ("  --png OUT   ...\n"); may be null
};

// The three answers, for programs (the shell) that print them in their own order.
enum class Answer { None, Help, Version };
// The first of --help, -h or --version among argv[1..argc) before a "--" argument.
Answer FindHelpOrVersion(int argc, const char* const* argv);

// "NAME (MoxPlayer) VERSION\n".
void PrintVersion(FILE* out, const char* name);
// The lines for -h/--help and --version, in the layout of the other option lines.
void PrintStandardOptions(FILE* out);
// The line for -v/--verbose (PrintUsage prints it; shell programs have their own -v).
void PrintVerboseOption(FILE* out);

// Removes every "-v" and "--verbose" before a "--" from argv (argc shrinks, argv[argc] stays
// null); true when there was one: the program then prints its progress messages too.
bool TakeVerbose(int& argc, char** argv);
// The whole help text.
void PrintUsage(FILE* out, const Usage& usage);

// Prints the help or the version on standard output when argv asks for one; true when it did
// (the program then exits with kExitSuccess).
bool AnswerHelpOrVersion(int argc, const char* const* argv, const Usage& usage);

// Prints "NAME: MESSAGE (see NAME --help)\n" on standard error; returns kExitFailure.
int UsageError(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The folder a program reads its data from, ending in '/': `programFolder` (the folder of the
// executable, ending in '/') when `probe` (a file or folder name relative to it) is there, so
// that a copy beside the program wins; else the installed data folder (share/moxplayer of the
// prefix the program is installed in, found from the program's own folder) when `probe` is
// there; else `programFolder`, so that errors name the place a user looks first.
std::string DataFolder(const std::string& programFolder, const char* probe);

// True when the program in `programFolder` (ending in '/') runs from an installed tree: the
// installed data folder that DataFolder looks in exists beside it. A build tree has none.
bool RunsInstalled(const std::string& programFolder);

}  // namespace MoxProgram
