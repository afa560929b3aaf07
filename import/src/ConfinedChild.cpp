// The confined child: fork, limits (setrlimit), Landlock, seccomp (libseccomp), the result back
// through a pipe, and the child's end told in one line.
//
// Sections: [CONFINE] [RUN] [IMPORT]
#include "import/ConfinedChild.h"
#include "import/ImportCache.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>         // CLONE_THREAD
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>
#include <vector>

namespace MoxImport {

// ------------------------------------------------------------------------------- [CONFINE]

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizer = true;  // reserves terabytes of shadow memory: no address-space limit
#else
constexpr bool kSanitizer = false;
#endif

// The Landlock ABI version of the running kernel; 0 without Landlock.
int LandlockAbi() {
#ifdef SYS_landlock_create_ruleset
  const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
#else
  return 0;
#endif
}

// Forbids every change to the file system, and starting programs, by Landlock: all the rights
// below are handled and none is granted anywhere. Reading stays free (its rights are not handled).
bool LandlockNoWrites(int abi, std::string* why) {
  if (abi <= 0) return true;  // the kernel has none: seccomp alone
  uint64_t rights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                    LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR |
                    LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                    LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
  if (abi >= 2) rights |= uint64_t(1) << 13;  // LANDLOCK_ACCESS_FS_REFER
  if (abi >= 3) rights |= uint64_t(1) << 14;  // LANDLOCK_ACCESS_FS_TRUNCATE
  landlock_ruleset_attr attr{};
  attr.handled_access_fs = rights;
  const int fd = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (fd < 0 || syscall(SYS_landlock_restrict_self, fd, 0) != 0) {
    if (why) *why = std::string("cannot confine the import (Landlock): ") + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  return true;
}

// The system calls refused: writing to the file system, sockets, new processes and programs,
// other processes' memory, and the interfaces that would go around these rules.
bool SeccompRules(std::string* why) {
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
  if (!ctx) {
    if (why) *why = "cannot confine the import (seccomp)";
    return false;
  }
  const uint32_t refuse = SCMP_ACT_ERRNO(EPERM), absent = SCMP_ACT_ERRNO(ENOSYS);
  int rc = 0;
  auto rule = [&](uint32_t action, int call, unsigned count = 0, scmp_arg_cmp cmp = scmp_arg_cmp{}) {
    if (rc == 0) rc = count ? seccomp_rule_add(ctx, action, call, 1, cmp) : seccomp_rule_add(ctx, action, call, 0);
  };
  for (int call : {SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(bind), SCMP_SYS(listen),
                   SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(fork), SCMP_SYS(vfork), SCMP_SYS(ptrace),
                   SCMP_SYS(process_vm_writev), SCMP_SYS(creat), SCMP_SYS(unlink), SCMP_SYS(unlinkat),
                   SCMP_SYS(rename), SCMP_SYS(renameat), SCMP_SYS(renameat2), SCMP_SYS(mkdir), SCMP_SYS(mkdirat),
                   SCMP_SYS(rmdir), SCMP_SYS(link), SCMP_SYS(linkat), SCMP_SYS(symlink), SCMP_SYS(symlinkat),
                   SCMP_SYS(mknod), SCMP_SYS(mknodat), SCMP_SYS(chmod), SCMP_SYS(fchmodat), SCMP_SYS(chown),
                   SCMP_SYS(lchown), SCMP_SYS(fchownat), SCMP_SYS(truncate), SCMP_SYS(utimes),
                   SCMP_SYS(utimensat), SCMP_SYS(setxattr), SCMP_SYS(lsetxattr), SCMP_SYS(removexattr),
                   SCMP_SYS(lremovexattr)})
    rule(refuse, call);
  // Threads are new tasks too: clone is refused unless it makes a thread; clone3 keeps its flags
  // where a filter cannot read them, so it is absent and the C library falls back to clone.
  rule(refuse, SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
  rule(absent, SCMP_SYS(clone3));
  rule(absent, SCMP_SYS(openat2));        // its flags sit in a struct as well
  rule(absent, SCMP_SYS(io_uring_setup));  // would open files past these rules
  // Opening for reading only.
  for (unsigned flag : {unsigned(O_WRONLY), unsigned(O_RDWR), unsigned(O_CREAT), unsigned(O_TRUNC)}) {
    rule(SCMP_ACT_ERRNO(EACCES), SCMP_SYS(open), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, flag, flag));
    rule(SCMP_ACT_ERRNO(EACCES), SCMP_SYS(openat), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, flag, flag));
  }
  if (rc == 0) rc = seccomp_load(ctx);
  seccomp_release(ctx);
  if (rc != 0) {
    if (why) *why = std::string("cannot confine the import (seccomp): ") + std::strerror(-rc);
    return false;
  }
  return true;
}

// Closes every descriptor the child inherited but standard input, output, error and `keep`: the
// program's own connections (its display server's socket, files it has open for writing) would
// otherwise let the work go around the rules above.
void CloseInherited(std::initializer_list<int> keep) {
  std::vector<int> kept(keep);
  std::sort(kept.begin(), kept.end());
  unsigned first = 3;
  auto closeFrom = [](unsigned from, unsigned to) {
    if (from > to) return;
#ifdef SYS_close_range
    if (syscall(SYS_close_range, from, to, 0) == 0) return;
#endif
    // A kernel without close_range: one by one, up to the descriptor limit.
    const long limit = sysconf(_SC_OPEN_MAX);
    const unsigned last = std::min<unsigned long>(to, limit > 0 ? static_cast<unsigned long>(limit) - 1 : 1023);
    for (unsigned fd = from; fd <= last; ++fd) close(static_cast<int>(fd));
  };
  for (int fd : kept) {
    if (fd < 3) continue;
    closeFrom(first, static_cast<unsigned>(fd) - 1);
    first = static_cast<unsigned>(fd) + 1;
  }
  closeFrom(first, UINT_MAX);
}

void Limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit r{soft, hard};
  setrlimit(resource, &r);
}

bool Confine(const ChildLimits& limits, std::string* why) {
  Limit(RLIMIT_CORE, 0, 0);  // a crash is reported in one line, not with a core file
  const rlim_t cpu = rlim_t(limits.cpuSeconds > 0 ? limits.cpuSeconds : 1);
  Limit(RLIMIT_CPU, cpu, cpu + 1);  // SIGXCPU at the limit, SIGKILL a second later
  if (!kSanitizer && limits.memoryBytes > 0) Limit(RLIMIT_AS, limits.memoryBytes, limits.memoryBytes);
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    if (why) *why = std::string("cannot confine the import: ") + std::strerror(errno);
    return false;
  }
  return LandlockNoWrites(LandlockAbi(), why) && SeccompRules(why);
}

// ----------------------------------------------------------------------------------- [RUN]

// The child's message: one byte (ok, failed, out of memory) and what follows it: after ok, the
// result's length (8 bytes, least significant first) and the result; after failed, the line.
enum : uint8_t { kOk = 'O', kFailed = 'F' };
constexpr size_t kLengthBytes = 8;
constexpr int kPipeBytes = 1 << 20;  // the pipe's buffer and the parent's reads
// The most the parent sets aside at once on the child's word; a longer result still arrives
// whole, in a buffer that grows as it comes.
constexpr uint64_t kMaxReserve = uint64_t(256) << 20;
// The largest room for results kept from one import to the next.
constexpr size_t kKeptRoomBytes = size_t(64) << 20;

// The parent's room for a child's message, mapped on its own and left out of the child
// (MADV_DONTFORK): filling it while the child runs copies none of the pages the two processes
// share until the child ends, as filling memory of the parent's heap would. Kept from one
// import to the next, its pages are in place already.
class ResultRoom {
 public:
  ResultRoom() = default;
  ~ResultRoom() { Release(); }
  ResultRoom(const ResultRoom&) = delete;
  ResultRoom& operator=(const ResultRoom&) = delete;

  uint8_t* Data() const { return data_; }
  size_t Capacity() const { return capacity_; }
  // Room for at least `size` bytes, the bytes held kept; false when the memory cannot be had.
  bool Reserve(size_t size) {
    if (size <= capacity_) return true;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    size_t want = std::max(size, capacity_ * 2);
    want = (want + page - 1) / page * page;
    void* p = data_ ? mremap(data_, capacity_, want, MREMAP_MAYMOVE)
                    : mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    madvise(p, want, MADV_DONTFORK);  // only a speed-up where it is refused
    data_ = static_cast<uint8_t*>(p);
    capacity_ = want;
    return true;
  }
  void Release() {
    if (data_) munmap(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
  }

 private:
  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
};

bool WriteAll(int fd, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

// Set in the child before the work starts: the message for an allocation that fails, written
// without allocating.
int gResultFd = -1;
char gOutOfMemory[4096];
size_t gOutOfMemoryLength = 0;

void OutOfMemory() {
  WriteAll(gResultFd, gOutOfMemory, gOutOfMemoryLength);
  _exit(0);
}

// The result's length in an ok message of at least 1 + kLengthBytes bytes.
uint64_t LengthIn(const uint8_t* message) {
  uint64_t n = 0;
  for (size_t i = 0; i < kLengthBytes; ++i) n |= uint64_t(message[1 + i]) << (8 * i);
  return n;
}

// A child's result in parts sent one after the other: bytes of the part's own, or `size` bytes
// at `at` that stay valid until the child ends (a large block sent from where it is rather than
// copied into one buffer first).
using ResultPart = ChildResultPart;
using PartsWork = std::function<bool(std::vector<ResultPart>* parts, std::string* why)>;

[[noreturn]] void Child(int fd, const ChildLimits& limits, const std::string& what, const PartsWork& work) {
  gResultFd = fd;
  const int n = std::snprintf(gOutOfMemory, sizeof gOutOfMemory, "%c%s: the import ran out of memory (limit %llu MiB)",
                              kFailed, what.c_str(), static_cast<unsigned long long>(limits.memoryBytes >> 20));
  gOutOfMemoryLength = std::min(sizeof gOutOfMemory - 1, size_t(std::max(n, 0)));
  std::set_new_handler(OutOfMemory);
  CloseInherited({fd});
  std::vector<ResultPart> parts;
  std::string why;
  bool ok = Confine(limits, &why) && work(&parts, &why);
  std::fflush(stdout);
  std::fflush(stderr);
  const uint8_t head = ok ? kOk : kFailed;
  bool sent = WriteAll(fd, &head, 1);
  if (ok) {
    uint64_t total = 0;
    for (const ResultPart& part : parts) total += part.at ? part.size : part.own.size();
    uint8_t length[kLengthBytes];
    for (size_t i = 0; i < kLengthBytes; ++i) length[i] = uint8_t(total >> (8 * i));
    sent = sent && WriteAll(fd, length, sizeof length);
    for (const ResultPart& part : parts)
      sent = sent && (part.at ? WriteAll(fd, part.at, part.size) : WriteAll(fd, part.own.data(), part.own.size()));
  } else {
    sent = sent && WriteAll(fd, why.data(), why.size());
  }
  _exit(sent ? 0 : 1);
}

// A kept child's message: the head byte, the length of what follows (8 bytes, least
// significant first) and the result or the line; every message carries its length, since the
// pipe stays open for the next one.
bool SendKept(int fd, bool ok, const std::vector<ResultPart>& parts, const std::string& why) {
  uint64_t total = 0;
  if (ok)
    for (const ResultPart& part : parts) total += part.at ? part.size : part.own.size();
  else
    total = why.size();
  uint8_t head[1 + kLengthBytes];
  head[0] = ok ? kOk : kFailed;
  for (size_t i = 0; i < kLengthBytes; ++i) head[1 + i] = uint8_t(total >> (8 * i));
  bool sent = WriteAll(fd, head, sizeof head);
  if (!ok) return sent && WriteAll(fd, why.data(), why.size());
  for (const ResultPart& part : parts)
    sent = sent && (part.at ? WriteAll(fd, part.at, part.size) : WriteAll(fd, part.own.data(), part.own.size()));
  return sent;
}

bool ReadAll(int fd, void* data, size_t size) {
  uint8_t* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

uint64_t GetU64(const uint8_t* p) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

// The kept child: confined once, then one request after another from `requestFd` (the line
// naming what failed, then the request, each after its length) until the program closes it.
[[noreturn]] void KeptLoop(int requestFd, int resultFd, const ChildLimits& limits, const KeptChild::Work& work) {
  gResultFd = resultFd;
  std::set_new_handler(OutOfMemory);
  // Its CPU time limit holds for its life: the program ends it before it has used half.
  ChildLimits life = limits;
  life.cpuSeconds = std::max(limits.cpuSeconds, 1) * 4;
  CloseInherited({requestFd, resultFd});
  std::string why;
  if (!Confine(life, &why)) {
    SendKept(resultFd, false, {}, why);
    _exit(1);
  }
  constexpr uint64_t kMaxRequest = uint64_t(1) << 20;
  for (;;) {
    uint8_t size[kLengthBytes];
    if (!ReadAll(requestFd, size, sizeof size)) _exit(0);
    const uint64_t whatSize = GetU64(size);
    if (whatSize > kMaxRequest) _exit(1);
    std::string what(size_t(whatSize), '\0');
    if (!ReadAll(requestFd, &what[0], what.size()) || !ReadAll(requestFd, size, sizeof size)) _exit(1);
    const uint64_t requestSize = GetU64(size);
    if (requestSize > kMaxRequest) _exit(1);
    std::vector<uint8_t> request(static_cast<size_t>(requestSize));
    if (!ReadAll(requestFd, request.data(), request.size())) _exit(1);
    // The message for an allocation that fails, in this protocol: head, length, line.
    char line[sizeof gOutOfMemory - 1 - kLengthBytes];
    const int n = std::snprintf(line, sizeof line, "%s: the import ran out of memory (limit %llu MiB)", what.c_str(),
                                static_cast<unsigned long long>(limits.memoryBytes >> 20));
    const size_t lineLength = std::min(sizeof line - 1, size_t(std::max(n, 0)));
    gOutOfMemory[0] = char(kFailed);
    for (size_t i = 0; i < kLengthBytes; ++i) gOutOfMemory[1 + i] = char(uint64_t(lineLength) >> (8 * i));
    std::memcpy(gOutOfMemory + 1 + kLengthBytes, line, lineLength);
    gOutOfMemoryLength = 1 + kLengthBytes + lineLength;

    std::vector<ResultPart> parts;
    why.clear();
    const bool ok = work(request, &parts, &why);
    std::fflush(stdout);
    std::fflush(stderr);
    if (!SendKept(resultFd, ok, parts, why)) _exit(1);
    if (!ok) _exit(0);  // whatever state the failure left goes with this child
  }
}

}  // namespace

std::string ConfinementInUse() {
  const int abi = LandlockAbi();
  std::string s = "seccomp";
  if (abi > 0) s += ", Landlock ABI " + std::to_string(abi);
  return s + (kSanitizer ? ", CPU time limit" : ", memory and CPU time limits");
}

namespace {

// RunConfined with the child's message left in `room`: its result is the `*length` bytes from
// room.Data() + 1 + kLengthBytes.
bool RunInto(const ChildLimits& limits, const std::string& what, const PartsWork& work, ResultRoom& room,
             size_t* length, std::string* why) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    if (why) *why = std::string("cannot start the import: ") + std::strerror(errno);
    return false;
  }
  // A result of megabytes crosses in a few large writes rather than many of the default 64 KiB:
  // each round trip between the two processes costs a wake-up of the other. Only a speed-up,
  // so a system that refuses the size (its fs/pipe-max-size) keeps the default.
  fcntl(fds[0], F_SETPIPE_SZ, kPipeBytes);
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    if (why) *why = std::string("cannot start the import: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    // A program killed while it waits takes its import with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    Child(fds[1], limits, what, work);
  }
  close(fds[1]);
  // Read straight into the room, which grows as the message comes; once the result's length
  // is known, room for all of it (up to kMaxReserve) is set aside at once.
  size_t have = 0;
  bool sized = false, roomless = false;
  for (;;) {
    if (!room.Reserve(have + size_t(kPipeBytes))) {
      roomless = true;
      kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = read(fds[0], room.Data() + have, size_t(kPipeBytes));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += size_t(n);
    if (!sized && have >= 1 + kLengthBytes) {
      sized = true;
      if (room.Data()[0] == kOk) room.Reserve(1 + kLengthBytes + size_t(std::min(LengthIn(room.Data()), kMaxReserve)));
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  auto fail = [&](const std::string& line) {
    if (why) *why = line;
    return false;
  };
  if (roomless) return fail(what + ": no memory for the import's result (" + std::to_string(have >> 20) + " MiB so far)");
  const uint8_t* message = room.Data();
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    if (sig == SIGXCPU || (sig == SIGKILL && have == 0))
      return fail(what + ": the import used more than its CPU time limit of " + std::to_string(limits.cpuSeconds) + " s");
    return fail(what + ": the import library crashed on it (" + strsignal(sig) + "); the file may be damaged");
  }
  if (have == 0 || (message[0] != kOk && message[0] != kFailed))
    return fail(what + ": the import stopped without a result (exit status " + std::to_string(WEXITSTATUS(status)) + ")");
  if (message[0] == kFailed) return fail(std::string(message + 1, message + have));
  if (have < 1 + kLengthBytes || LengthIn(message) != have - 1 - kLengthBytes)
    return fail(what + ": the import's result came back cut short");
  *length = have - 1 - kLengthBytes;
  return true;
}

}  // namespace

bool RunConfined(const ChildLimits& limits, const std::string& what, const ChildWork& work, std::vector<uint8_t>* result,
                 std::string* why) {
  auto whole = [&work](std::vector<ResultPart>* parts, std::string* childWhy) {
    parts->emplace_back();
    return work(&parts->back().own, childWhy);
  };
  ResultRoom room;
  size_t length = 0;
  if (!RunInto(limits, what, whole, room, &length, why)) return false;
  const uint8_t* bytes = room.Data() + 1 + kLengthBytes;
  result->assign(bytes, bytes + length);
  return true;
}

// ---------------------------------------------------------------------------------- [KEPT]

struct KeptChild::State {
  ChildLimits limits;
  Work work;
  pid_t pid = -1;
  int requests = -1;  // this end of the request socket (a socket: a write to a child that is
                      // gone fails instead of raising SIGPIPE)
  int results = -1;   // this end of the result pipe
  clockid_t clock{};  // the child's CPU time
  int started = 0;
  std::atomic<bool> stopped{false};  // Stop
  ResultRoom room;

  double ChildSeconds() const {
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return 0.0;
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
  }
  void End() {
    if (pid <= 0) return;
    close(requests);
    close(results);
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
  }
  bool Start(std::string* why) {
    int sockets[2], pipes[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
      if (why) *why = std::string("cannot start the import: ") + std::strerror(errno);
      return false;
    }
    if (pipe2(pipes, O_CLOEXEC) != 0) {
      if (why) *why = std::string("cannot start the import: ") + std::strerror(errno);
      close(sockets[0]);
      close(sockets[1]);
      return false;
    }
    fcntl(pipes[0], F_SETPIPE_SZ, kPipeBytes);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
      if (why) *why = std::string("cannot start the import: ") + std::strerror(errno);
      for (int fd : {sockets[0], sockets[1], pipes[0], pipes[1]}) close(fd);
      return false;
    }
    if (child == 0) {
      close(sockets[0]);
      close(pipes[0]);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      KeptLoop(sockets[1], pipes[1], limits, work);
    }
    close(sockets[1]);
    close(pipes[1]);
    pid = child;
    requests = sockets[0];
    results = pipes[0];
    ++started;
    if (clock_getcpuclockid(pid, &clock) != 0) {
      End();
      if (why) *why = "cannot start the import: its CPU time cannot be watched";
      return false;
    }
    return true;
  }
};

KeptChild::KeptChild(const ChildLimits& limits, Work work) : state_(std::make_unique<State>()) {
  state_->limits = limits;
  state_->work = std::move(work);
}

KeptChild::~KeptChild() { End(); }

void KeptChild::End() { state_->End(); }

void KeptChild::Stop() { state_->stopped.store(true); }

int KeptChild::ChildrenStarted() const { return state_->started; }

bool KeptChild::Run(const std::vector<uint8_t>& request, const std::string& what, std::vector<uint8_t>* result,
                    std::string* why) {
  const uint8_t* at = nullptr;
  size_t length = 0;
  if (!RunKept(request, what, &at, &length, why)) return false;
  result->assign(at, at + length);
  return true;
}

bool KeptChild::RunKept(const std::vector<uint8_t>& request, const std::string& what, const uint8_t** at,
                        size_t* length, std::string* why) {
  State& s = *state_;
  auto fail = [&](const std::string& line) {
    if (why) *why = line;
    return false;
  };
  if (s.stopped.load()) return fail(what + ": stopped");
  std::vector<uint8_t> frame;
  for (const std::string* part : {&what, static_cast<const std::string*>(nullptr)}) {
    const uint8_t* bytes = part ? reinterpret_cast<const uint8_t*>(part->data()) : request.data();
    const size_t size = part ? part->size() : request.size();
    for (size_t i = 0; i < kLengthBytes; ++i) frame.push_back(uint8_t(uint64_t(size) >> (8 * i)));
    frame.insert(frame.end(), bytes, bytes + size);
  }
  // A child that ended while it waited (killed from outside) is replaced once.
  bool sent = false;
  for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
    if (s.pid <= 0 && !s.Start(why)) return false;
    size_t done = 0;
    while (done < frame.size()) {
      const ssize_t n = send(s.requests, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    sent = done == frame.size();
    if (!sent) s.End();
  }
  if (!sent) return fail("cannot start the import: " + std::string(std::strerror(errno)));

  // The message, read while the child's CPU time for this request is watched.
  const double startSeconds = s.ChildSeconds();
  size_t have = 0, need = 1 + kLengthBytes;
  bool roomless = false, overTime = false, stopped = false;
  while (have < need) {
    pollfd p{s.results, POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (s.ChildSeconds() - startSeconds > double(s.limits.cpuSeconds)) {
      overTime = true;
      break;
    }
    if (s.stopped.load()) {
      stopped = true;
      break;
    }
    if (ready <= 0) continue;
    const size_t want = std::min(need - have, size_t(kPipeBytes));
    if (!s.room.Reserve(have + want)) {
      roomless = true;
      break;
    }
    const ssize_t n = read(s.results, s.room.Data() + have, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += size_t(n);
    if (have == 1 + kLengthBytes && need == have) {
      const uint64_t announced = GetU64(s.room.Data() + 1);
      need = 1 + kLengthBytes + size_t(std::min<uint64_t>(announced, SIZE_MAX - 1 - kLengthBytes));
      s.room.Reserve(1 + kLengthBytes + size_t(std::min(announced, kMaxReserve)));
    }
  }
  const uint8_t* message = s.room.Data();
  if (have == need && have >= 1 + kLengthBytes) {
    if (message[0] == kOk) {
      if (s.ChildSeconds() > 2.0 * double(s.limits.cpuSeconds)) s.End();  // before its life's limit
      *at = message + 1 + kLengthBytes;
      *length = have - 1 - kLengthBytes;
      return true;
    }
    // The work failed (its reason) or ran out of memory: the child ends either way.
    const std::string line(message + 1 + kLengthBytes, message + have);
    s.End();
    return fail(line);
  }
  // Cut short: the child ended, or is ended now.
  if (roomless || overTime || stopped) kill(s.pid, SIGKILL);
  int status = 0;
  while (waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
  }
  close(s.requests);
  close(s.results);
  s.pid = -1;
  if (stopped) return fail(what + ": stopped");
  if (roomless) return fail(what + ": no memory for the import's result (" + std::to_string(have >> 20) + " MiB so far)");
  if (overTime || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU))
    return fail(what + ": the import used more than its CPU time limit of " + std::to_string(s.limits.cpuSeconds) + " s");
  if (WIFSIGNALED(status))
    return fail(what + ": the import library crashed on it (" + strsignal(WTERMSIG(status)) + "); the file may be damaged");
  return fail(what + ": the import stopped without a result (exit status " + std::to_string(WEXITSTATUS(status)) + ")");
}

// -------------------------------------------------------------------------------- [IMPORT]

namespace {

// The child's converted scene, summary and warnings, in bytes: the small fields packed in parts
// of their own, the scene file and the textures sent from where they are (they must outlive
// the parts).
class Packer {
 public:
  explicit Packer(std::vector<ResultPart>* parts) : parts_(parts) { parts_->emplace_back(); }
  void U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) parts_->back().own.push_back(uint8_t(v >> (8 * i)));
  }
  void F64(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    U64(u);
  }
  void Bytes(const void* p, size_t n) {
    U64(n);
    const uint8_t* b = static_cast<const uint8_t*>(p);
    if (n < kSentWhereTheyAre) {
      parts_->back().own.insert(parts_->back().own.end(), b, b + n);
      return;
    }
    ResultPart block;
    block.at = b;
    block.size = n;
    parts_->push_back(std::move(block));
    parts_->emplace_back();
  }
  void Text(const std::string& s) { Bytes(s.data(), s.size()); }

 private:
  static constexpr size_t kSentWhereTheyAre = 4096;
  std::vector<ResultPart>* parts_;
};

class Unpacker {
 public:
  Unpacker(const uint8_t* bytes, size_t size) : b_(bytes), size_(size) {}
  bool ok = true;
  uint64_t U64() {
    if (size_ - pos_ < 8) return ok = false, 0;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(b_[pos_ + i]) << (8 * i);
    pos_ += 8;
    return v;
  }
  double F64() {
    const uint64_t u = U64();
    double v;
    std::memcpy(&v, &u, 8);
    return v;
  }
  int Int() { return static_cast<int>(U64()); }
  // The next bytes where they are, not copied.
  const uint8_t* Bytes(size_t* n) {
    const uint64_t size = U64();
    if (!ok || size > size_ - pos_) return ok = false, *n = 0, nullptr;
    const uint8_t* at = b_ + pos_;
    pos_ += size_t(size);
    *n = size_t(size);
    return at;
  }
  std::string Text() {
    size_t n = 0;
    const uint8_t* p = Bytes(&n);
    return p ? std::string(p, p + n) : std::string();
  }

 private:
  const uint8_t* b_;
  size_t size_;
  size_t pos_ = 0;
};

void Pack(const ConvertedScene& c, const ImportSummary& s, const std::vector<std::string>& warnings, Packer& p) {
  p.Bytes(c.sceneFile.data(), c.sceneFile.size());
  p.U64(c.textures.size());
  for (const ConvertedTexture& t : c.textures) {
    p.Text(t.fileName);
    p.Bytes(t.bytes.data(), t.bytes.size());
    p.Text(t.cacheKey);
  }
  for (int v : {s.nodes, s.meshNodes, s.lights, s.cameras, s.meshes, s.triangles, s.vertices, s.materials, s.bones,
                s.batches, s.frames, s.warnings, s.texturesFromCache})
    p.U64(uint64_t(v));
  p.F64(s.fps);
  p.F64(s.textureSeconds);
  p.U64(s.clips.size());
  for (const std::string& clip : s.clips) p.Text(clip);
  p.U64(s.textures.size());
  for (const TextureSummary& t : s.textures) {
    p.Text(t.file);
    p.Text(t.source);
    p.U64(t.pixelType);
    p.U64(t.width);
    p.U64(t.height);
  }
  p.U64(s.filesRead.size());
  for (const std::string& f : s.filesRead) p.Text(f);
  p.U64(warnings.size());
  for (const std::string& w : warnings) p.Text(w);
}

// The scene and textures as views into `bytes`.
bool Unpack(const uint8_t* bytes, size_t size, ConvertedSceneView* c, ImportSummary* s,
            std::vector<std::string>* warnings) {
  Unpacker u(bytes, size);
  c->sceneFile = u.Bytes(&c->sceneSize);
  for (uint64_t i = 0, n = u.U64(); u.ok && i < n; ++i) {
    ConvertedTextureView t;
    t.fileName = u.Text();
    t.bytes = u.Bytes(&t.size);
    t.cacheKey = u.Text();
    c->textures.push_back(std::move(t));
  }
  for (int* v : {&s->nodes, &s->meshNodes, &s->lights, &s->cameras, &s->meshes, &s->triangles, &s->vertices,
                 &s->materials, &s->bones, &s->batches, &s->frames, &s->warnings, &s->texturesFromCache})
    *v = u.Int();
  s->fps = u.F64();
  s->textureSeconds = u.F64();
  for (uint64_t i = 0, n = u.U64(); u.ok && i < n; ++i) s->clips.push_back(u.Text());
  for (uint64_t i = 0, n = u.U64(); u.ok && i < n; ++i) {
    TextureSummary t;
    t.file = u.Text();
    t.source = u.Text();
    t.pixelType = uint32_t(u.U64());
    t.width = uint32_t(u.U64());
    t.height = uint32_t(u.U64());
    s->textures.push_back(t);
  }
  for (uint64_t i = 0, n = u.U64(); u.ok && i < n; ++i) s->filesRead.push_back(u.Text());
  for (uint64_t i = 0, n = u.U64(); u.ok && i < n; ++i) warnings->push_back(u.Text());
  return u.ok;
}

}  // namespace

namespace {

// What the parent does with a converted scene in its room: the warnings to `warn`, the files
// written (all or nothing), the texture cache filled.
bool Finish(const uint8_t* bytes, size_t length, const std::string& inPath, const std::string& outPath,
            const ImportOptions& options, const WarningSink& warn, ImportSummary* summary, std::string* why) {
  ConvertedSceneView converted;
  std::vector<std::string> warnings;
  if (!Unpack(bytes, length, &converted, summary, &warnings)) {
    if (why) *why = "cannot read " + inPath + ": the import's result came back damaged";
    return false;
  }
  if (warn)
    for (const std::string& w : warnings) warn(w);
  if (!WriteConverted(outPath, converted, why)) return false;
  StoreCachedTextures(options.textureCache, converted, *summary);
  return true;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A kept child's request: the paths and the options.
std::vector<uint8_t> ImportRequest(const std::string& inPath, const std::string& outPath, const ImportOptions& o) {
  std::vector<ResultPart> parts;
  Packer p(&parts);
  p.Text(inPath);
  p.Text(outPath);
  p.U64(uint64_t(o.textures));
  p.F64(o.fps);
  p.Text(o.clip);
  p.F64(o.scale);
  p.U64(o.strict ? 1 : 0);
  p.U64(o.maxTextureSize);
  p.Text(o.textureCache);
  p.U64(o.live ? 1 : 0);
  std::vector<uint8_t> request;
  for (const ResultPart& part : parts) {
    if (part.at) request.insert(request.end(), part.at, part.at + part.size);
    request.insert(request.end(), part.own.begin(), part.own.end());
  }
  return request;
}

// The outcome of a kept child's import, first in its result: converted, or not (then the
// line and the warnings before it follow instead of the scene).
enum : uint64_t { kConverted = 0, kNotConverted = 1 };

}  // namespace

bool ImportSceneConfined(const std::string& inPath, const std::string& outPath, const ImportOptions& options,
                         const ChildLimits& limits, const WarningSink& warn, ImportSummary* summary,
                         std::string* why) {
  const auto start = std::chrono::steady_clock::now();
  *summary = ImportSummary();
  if (!CheckOptions(options, why) || !CheckOutput(outPath, why)) return false;
  // One import at a time in the kept room; it stays mapped for the next one unless it grew
  // beyond kKeptRoomBytes.
  static std::mutex roomInUse;
  static ResultRoom room;
  std::lock_guard<std::mutex> lock(roomInUse);
  struct Trim {
    ~Trim() {
      if (room.Capacity() > kKeptRoomBytes) room.Release();
    }
  } trim;
  size_t length = 0;
  ConvertedScene made;  // in the child, by the work; sent from here after the work returns
  const bool ran = RunInto(limits, "cannot read " + inPath, [&](std::vector<ResultPart>* parts, std::string* childWhy) {
    ImportSummary s;
    std::vector<std::string> warnings;
    auto keep = [&](const std::string& line) { warnings.push_back(line); };
    if (!ConvertFile(inPath, outPath, options, keep, &made, &s, childWhy)) {
      if (warn)  // the warnings before the failure, from the child: there is no result to carry them
        for (const std::string& w : warnings) warn(w);
      return false;
    }
    Packer p(parts);
    Pack(made, s, warnings, p);
    return true;
  }, room, &length, why);
  if (!ran || !Finish(room.Data() + 1 + kLengthBytes, length, inPath, outPath, options, warn, summary, why)) return false;
  summary->totalSeconds = SecondsSince(start);
  return true;
}

KeptImporter::KeptImporter(const ChildLimits& limits)
    : child_(limits, [made = std::make_shared<ConvertedScene>()](const std::vector<uint8_t>& request,
                                                                 std::vector<ChildResultPart>* parts, std::string*) {
        Unpacker u(request.data(), request.size());
        const std::string inPath = u.Text(), outPath = u.Text();
        ImportOptions o;
        o.textures = TextureMode(u.U64());
        o.fps = u.F64();
        o.clip = u.Text();
        o.scale = u.F64();
        o.strict = u.U64() != 0;
        o.maxTextureSize = uint32_t(u.U64());
        o.textureCache = u.Text();
        o.live = u.U64() != 0;
        ImportSummary s;
        std::vector<std::string> warnings;
        auto keep = [&](const std::string& line) { warnings.push_back(line); };
        *made = ConvertedScene();  // the last request's, sent by now
        std::string failed;
        Packer p(parts);
        if (!u.ok) failed = "cannot read " + inPath + ": the request came damaged";
        if (failed.empty() && ConvertFile(inPath, outPath, o, keep, made.get(), &s, &failed)) {
          p.U64(kConverted);
          Pack(*made, s, warnings, p);
          return true;
        }
        p.U64(kNotConverted);
        p.Text(failed);
        p.U64(warnings.size());
        for (const std::string& w : warnings) p.Text(w);
        return true;
      }) {}

KeptImporter::~KeptImporter() = default;

bool KeptImporter::Import(const std::string& inPath, const std::string& outPath, const ImportOptions& options,
                          const WarningSink& warn, ImportSummary* summary, std::string* why) {
  const auto start = std::chrono::steady_clock::now();
  *summary = ImportSummary();
  if (!CheckOptions(options, why) || !CheckOutput(outPath, why)) return false;
  const uint8_t* at = nullptr;
  size_t length = 0;
  if (!child_.RunKept(ImportRequest(inPath, outPath, options), "cannot read " + inPath, &at, &length, why)) return false;
  Unpacker u(at, length);
  if (u.U64() != kConverted) {
    // The conversion's own failure: its line and the warnings before it; the child that read
    // the file goes with it.
    const std::string line = u.Text();
    std::vector<std::string> warnings;
    for (uint64_t i = 0, n = u.U64(); u.ok && i < n; ++i) warnings.push_back(u.Text());
    child_.End();
    if (warn)
      for (const std::string& w : warnings) warn(w);
    if (why) *why = u.ok ? line : "cannot read " + inPath + ": the import's result came back damaged";
    return false;
  }
  if (!Finish(at + 8, length - 8, inPath, outPath, options, warn, summary, why)) return false;
  summary->totalSeconds = SecondsSince(start);
  return true;
}

}  // namespace MoxImport
