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
#include <memory>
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

// One confined child kept for a program's life, running `work` on one request at a time: for a
// program that imports again and again (a viewer at every save), which a fresh child would
// make pay each time for a new process's memory. It is confined as RunConfined's child is,
// once when it starts, and its memory limit holds for its life; each request's CPU time is
// watched from here, and a request over `limits.cpuSeconds` ends the child with the same line.
// A child that crashed, ran out of memory or time, or whose work failed, is ended: the next
// request starts a fresh one (so does one after the child used twice its CPU time limit in
// all).
//
// Use:
//     MoxImport::KeptChild child(limits, [](const std::vector<uint8_t>& request,
//                                           std::vector<MoxImport::ChildResultPart>* result,
//                                           std::string* why) { ...; return true; });
//     std::vector<uint8_t> result;
//     bool ok = child.Run(request, "cannot read robot.gltf", &result, &why);
struct ChildResultPart {  // bytes of its own, or `size` bytes at `at` valid until the child ends
  std::vector<uint8_t> own;
  const uint8_t* at = nullptr;
  size_t size = 0;
};
class KeptChild {
 public:
  using Work = std::function<bool(const std::vector<uint8_t>& request, std::vector<ChildResultPart>* result,
                                  std::string* why)>;
  KeptChild(const ChildLimits& limits, Work work);
  ~KeptChild();  // ends the child
  KeptChild(const KeptChild&) = delete;
  KeptChild& operator=(const KeptChild&) = delete;

  // The work's result for `request`, or false with one line as RunConfined gives.
  bool Run(const std::vector<uint8_t>& request, const std::string& what, std::vector<uint8_t>* result,
           std::string* why);
  // Ends the child now; the next request starts a fresh one.
  void End();
  // From any thread: the request under way, and every later one, fails within a tenth of a
  // second with "... stopped", its child ended (for a program that quits during an import).
  void Stop();
  int ChildrenStarted() const;  // so far, for tests and reports

 private:
  friend class KeptImporter;
  struct State;
  // Run with the result left in the kept room: *at, *length.
  bool RunKept(const std::vector<uint8_t>& request, const std::string& what, const uint8_t** at, size_t* length,
               std::string* why);
  std::unique_ptr<State> state_;
};

// ImportSceneConfined in a kept child (KeptChild): the same files, summary and warnings.
class KeptImporter {
 public:
  explicit KeptImporter(const ChildLimits& limits);
  ~KeptImporter();
  bool Import(const std::string& inPath, const std::string& outPath, const ImportOptions& options,
              const WarningSink& warn, ImportSummary* summary, std::string* why);
  void Stop() { child_.Stop(); }  // as KeptChild::Stop
  int ChildrenStarted() const { return child_.ChildrenStarted(); }

 private:
  KeptChild child_;
};

}  // namespace MoxImport
