// Fuzzes the options path end to end: arbitrary bytes as the options file's content and as
// the command line, then the split and the apply step on a shell with a bound platform.
// Input layout: bytes up to the first 0x00 are the command line; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "shell/ShellOptions.h"
#include "shell/ShellPlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const void* zero = size ? memchr(bytes, 0, size) : nullptr;
  const size_t cmdLen = zero ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : size;
  const std::string commandLine(bytes ? bytes : "", cmdLen);
  const char* file = cmdLen < size ? bytes + cmdLen + 1 : nullptr;
  const size_t fileLen = cmdLen < size ? size - cmdLen - 1 : 0;

  QORShell shell;
  ShellPlatform platform;
  memset(&platform, 0, sizeof platform);
  platform.shell = &shell;
  shell.BindPlatform(&platform);
  ShellOptionsSetText(platform.commandLine, commandLine.c_str());
  if (file) ShellOptionsPrependFileBytes(platform.commandLine, file, fileLen);
  ShellOptionsSplit(platform.commandLine);
  for (int32_t i = 0; i < platform.commandLine.count; ++i) {
    const ShellOption& o = platform.commandLine.list[i];
    // Every entry points inside the split copy.
    if (o.name && (o.name < platform.commandLine.split ||
                   o.name > platform.commandLine.split + strlen(platform.commandLine.text)))
      __builtin_trap();
  }
  ShellOptionsApply(shell, platform.commandLine);
  ShellOptionsFree(platform.commandLine);
  return 0;
}
