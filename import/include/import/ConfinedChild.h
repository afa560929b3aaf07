// Work on outside input run in a confined child process: the importer library reads files from
// anywhere, and a damaged or hostile file must not make it write, connect or start anything,
// nor run or grow without end.
//
// The child may read files and write to the descriptors it inherited (standard output and
// error, and the pipe its result goes back through); it may not open a file for writing,
// create, remove or rename anything, open sockets, start programs or processes (threads are
// fine), and it runs under limits on memory and CPU time. seccomp enforces this everywhere;
// Landlock, where the kernel has it, forbids the same writes to the file system a second time.
//
// Use:
//     MoxImport::ChildLimits limits;            // defaults: 4 GiB, 300 s of CPU time
//     std::vector<uint8_t> result;
//     std::string why;
//     bool ok = MoxImport::RunConfined(limits, "cannot read robot.gltf",
//                                      [&](std::vector<uint8_t>* out, std::string* why) {
//       ...read, convert, fill *out...
//       return true;
//     }, &result, &why);
//     // false: the work's own reason, or "cannot read robot.gltf: the import ran out of memory
//     // (limit 4096 MiB)", "...: the import used more than its CPU time limit of 300 s",
//     // "...: the import library crashed on it (Segmentation fault); the file may be damaged"
#pragma once

#include "import/MoxImport.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace MoxImport {

struct ChildLimits {
  uint64_t memoryBytes = uint64_t(4) << 30;  // address space (not applied under AddressSanitizer,
                                             // whose shadow memory alone is terabytes)
  int cpuSeconds = 300;
};

using ChildWork = std::function<bool(std::vector<uint8_t>* result, std::string* why)>;

// Runs `work` in a confined child and hands its result back. False with one line when the work
// fails (its own reason), or the child runs out of memory or CPU time, crashes or cannot be
// confined (`what` first: what failed, in the caller's terms).
bool RunConfined(const ChildLimits& limits, const std::string& what, const ChildWork& work, std::vector<uint8_t>* result,
                 std::string* why);

// What confines the child on this machine, e.g. "seccomp, Landlock ABI 7, limits".
std::string ConfinementInUse();

// ImportScene with the conversion in a confined child: the child reads, converts and hands back
// the files; this process writes them (all or nothing) and gives the warnings to `warn` (the
// child itself does when the conversion fails).
bool ImportSceneConfined(const std::string& inPath, const std::string& outPath, const ImportOptions& options,
                         const ChildLimits& limits, const WarningSink& warn, ImportSummary* summary,
                         std::string* why);

}  // namespace MoxImport
