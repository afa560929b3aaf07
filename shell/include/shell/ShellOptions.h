// ShellOptions: the option text, the options file and the option list.
//
// Purpose: the shell takes options from the command line and from "QORShellCL.txt", whose text
// is put in front of the command line. The combined text is split once into name/value entries
// ("-width=800" gives {"-width", "800"}; "-info" gives {"-info", null}); the entries are applied
// to the preferences at every bring-up, after StartApp, so options win.
//
// Use: ShellOptionsSetArgs or ShellOptionsSetText, then ShellOptionsLoadFile (prepends), then
// ShellOptionsSplit; ShellOptionsApply at each bring-up; ShellOptionsFree at the end.
//
// Splitting rules: spaces and tabs end a token; a double quote toggles quoting and is dropped
// (quoted spaces, tabs and '=' are plain characters); '=' ends the name and starts the value
// (a later '=' starts the value again); a token starting with '=' uses the text after it as both
// name and value; empty tokens are dropped.
//
// Does not: report errors for unknown or malformed options (they are ignored), or read
// anything but the one file it is given.
#pragma once

#include <cstddef>
#include <cstdio>

#include "shell/ShellPlatform.h"

// Largest options file read; a larger file is reported and ignored.
constexpr long kShellOptionsFileMax = 1 << 20;

// Replaces the text by a copy of `text` (null clears it).
void ShellOptionsSetText(ShellCommandLine& cl, const char* text);
// Joins `argc` arguments with single spaces and sets the result as the text.
void ShellOptionsSetArgs(ShellCommandLine& cl, int argc, const char* const* argv);
// Puts `text` and one space in front of the text (or sets it when there is none).
void ShellOptionsPrepend(ShellCommandLine& cl, const char* text);
// Reads the options file at `path` and prepends its lines joined by spaces. False when the file
// cannot be opened.
bool ShellOptionsLoadFile(ShellCommandLine& cl, const char* path);
// Same from bytes in memory (what the loader does once it has read the file).
void ShellOptionsPrependFileBytes(ShellCommandLine& cl, const char* bytes, size_t size);
// Rebuilds the option list from the text.
void ShellOptionsSplit(ShellCommandLine& cl);
// Sets the shell's preferences from the option list.
void ShellOptionsApply(QORShell& shell, const ShellCommandLine& cl);
// True when the list holds "-v" or "-verbose" (read before StartApp, so that the application
// knows from the start whether to print its progress).
bool ShellOptionsVerbose(const ShellCommandLine& cl);
void ShellOptionsFree(ShellCommandLine& cl);

// The shell's options for --help, one line each ("  -width=N   window width in pixels").
void ShellOptionsPrintHelp(FILE* out);
