// FileWatch: folders watched with inotify, events matched to the watched names, changes
// reported once they have settled.
#include "foundation/FileWatch.h"

#include <errno.h>
#include <poll.h>         // poll: waiting for the rest of a settle time
#include <sys/inotify.h>  // inotify_init1, inotify_add_watch, struct inotify_event
#include <sys/stat.h>     // lstat: is the path a symbolic link
#include <time.h>         // clock_gettime(CLOCK_MONOTONIC)
#include <unistd.h>       // read, close

#include <cstdlib>  // realpath, free
#include <cstring>  // memcpy, memcmp, strnlen, strerror

#include "foundation/Files.h"

namespace {

// What happens to a name inside a watched folder that may mean new bytes behind it ...
constexpr uint32_t kChanges = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_TO |
                              IN_MOVED_FROM | IN_DELETE;
// ... and the opens and closes that tell whether someone may still be writing.
constexpr uint32_t kFolderEvents = kChanges | IN_OPEN | IN_CLOSE_NOWRITE;
// What happens to the folder itself that ends its watch.
constexpr uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;


std::string Reason(int err) {
  switch (err) {
    case ENOSPC:
      return "the system's limit of inotify watches is reached (fs.inotify.max_user_watches)";
    case EMFILE:
      return "the system's limit of inotify instances is reached (fs.inotify.max_user_instances)";
    case ENOTDIR:
      return "its folder is not a folder";
    default:
      return std::strerror(err);
  }
}

uint64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

}  // namespace

FileWatch::FileWatch(uint32_t settleMs) : settleMs_(settleMs) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) initError_ = "cannot watch files: " + Reason(errno);
}

FileWatch::~FileWatch() {
  if (fd_ >= 0) close(fd_);
}

void FileWatch::Clear() {
  // A fresh inotify instance: no event of the old watches can reach the new ones.
  if (fd_ >= 0) close(fd_);
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  initError_ = fd_ < 0 ? "cannot watch files: " + Reason(errno) : std::string();
  folders_.clear();
  names_.clear();
  files_.clear();
}

int FileWatch::AddName(const std::string& folder, const std::string& name, size_t file, std::string* error) {
  const int wd = inotify_add_watch(fd_, folder.c_str(), kFolderEvents | kFolderGone | IN_ONLYDIR);
  if (wd < 0) {
    if (error) *error = "cannot watch '" + files_[file].path + "': folder '" + folder + "': " + Reason(errno);
    return -1;
  }
  // The same folder reached twice (by another name or path) has the same watch.
  size_t f = 0;
  while (f < folders_.size() && folders_[f].wd != wd) ++f;
  if (f == folders_.size()) folders_.push_back({wd, false});
  names_.push_back({f, name, file});
  return 0;
}

int FileWatch::Add(const std::string& path, std::string* error) {
  if (fd_ < 0) {
    if (error) *error = initError_;
    return -1;
  }
  const std::string folder = Files::ContainingFolder(path);
  const std::string name = Files::Name(path);
  struct stat st;
  const bool exists = lstat(path.c_str(), &st) == 0;
  if (name.empty() || name == "." || name == ".." || (exists && S_ISDIR(st.st_mode))) {
    if (error) *error = "cannot watch '" + path + "': it names a folder, not a file";
    return -1;
  }
  const size_t file = files_.size();
  files_.push_back({path, 0, false, false, false});
  if (AddName(folder, name, file, error) < 0) {
    files_.pop_back();
    return -1;
  }
  // A symbolic link: its target's folder too, where the target's own saves happen.
  if (exists && S_ISLNK(st.st_mode)) {
    if (char* resolved = realpath(path.c_str(), nullptr)) {
      const std::string target(resolved);
      std::free(resolved);
      std::string ignored;  // the link's own folder is watched; that is enough to go on
      AddName(Files::ContainingFolder(target), Files::Name(target), file, &ignored);
    }
  }
  return int(file);
}

void FileWatch::Note(size_t file, uint32_t mask, uint64_t nowMs) {
  File& f = files_[file];
  // Opens and closes only tell whether a writer may still be at work.
  if (mask & IN_OPEN) ++f.opens;
  if ((mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) && f.opens > 0) --f.opens;
  if (mask & (IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE)) f.opens = 0;  // another file now
  if (!(mask & (kChanges | kFolderGone)) && mask != 0) return;
  // A save is seen whole when the new file is renamed into place or its writer closes it; any
  // other change (made, written, touched, removed, moved away, or unknown) leaves it open.
  f.complete = (mask & (IN_MOVED_TO | IN_CLOSE_WRITE)) != 0;
  f.pending = true;
  lastChangeMs_ = nowMs;
}

int64_t FileWatch::Now() {
  // The clock that stamps files: CLOCK_REALTIME.
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void FileWatch::CatchUp(int64_t since) { CatchUp(since, MonotonicMs()); }

void FileWatch::CatchUp(int64_t since, uint64_t nowMs) {
  // Files are stamped from the coarse clock, which lags the fine one by up to a tick (1 to
  // 10 ms): a change made just after `since` may carry a stamp a little before it.
  constexpr int64_t kTickNs = 20000000;
  for (size_t i = 0; i < files_.size(); ++i) {
    struct stat st;
    if (stat(files_[i].path.c_str(), &st) != 0) continue;
    const int64_t changed = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    if (changed >= since - kTickNs) Note(i, 0, nowMs);
  }
}

bool FileWatch::Poll() { return Poll(MonotonicMs()); }

void FileWatch::Drain(uint64_t nowMs) {
  for (;;) {
    const ssize_t got = fd_ >= 0 ? read(fd_, events_, sizeof events_) : -1;
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // nothing more queued (EAGAIN)
    const size_t n = size_t(got);
    size_t at = 0;
    while (n - at >= sizeof(inotify_event)) {
      inotify_event ev;
      std::memcpy(&ev, events_ + at, sizeof ev);
      if (ev.len > n - at - sizeof ev) break;  // never past what was read
      const char* evName = reinterpret_cast<const char*>(events_ + at + sizeof ev);
      const size_t evNameLen = strnlen(evName, ev.len);
      at += sizeof ev + ev.len;

      if (ev.mask & IN_Q_OVERFLOW) {  // events were lost: anything may have changed
        for (size_t i = 0; i < files_.size(); ++i) Note(i, 0, nowMs);
        continue;
      }
      size_t f = 0;
      while (f < folders_.size() && (folders_[f].lost || folders_[f].wd != ev.wd)) ++f;
      if (f == folders_.size()) continue;  // a watch of before Clear, or already gone
      const bool gone = (ev.mask & kFolderGone) != 0;
      if (gone) {
        folders_[f].lost = true;
        folders_[f].wd = -1;
      }
      for (const Name& nm : names_) {
        if (nm.folder != f) continue;
        if (gone || (evNameLen == nm.name.size() && std::memcmp(evName, nm.name.data(), evNameLen) == 0))
          Note(nm.file, gone ? 0 : ev.mask, nowMs);
      }
    }
  }
}

bool FileWatch::PromptNow() const {
  if (!prompt_ || settleNext_) return false;
  // Any watched file still open may be the next part of the same save (a scene written, its
  // buffer being written): that waits for the settle time as before.
  bool pending = false;
  for (const File& f : files_) {
    if (f.opens > 0 || (f.pending && !f.complete)) return false;
    pending = pending || f.pending;
  }
  return pending;
}

bool FileWatch::Poll(uint64_t nowMs) {
  Drain(nowMs);
  for (File& f : files_) f.changed = false;
  // Every file settles together: a scene and its textures saved at once are one report.
  if (DueInMs(nowMs) != 0) return false;  // nothing pending, or not due yet
  lastPrompt_ = PromptNow();
  for (File& f : files_) {
    f.changed = f.pending;
    f.pending = false;
  }
  settleNext_ = false;
  return true;
}

bool FileWatch::ChangedAgain() { return ChangedAgain(MonotonicMs()); }

bool FileWatch::ChangedAgain(uint64_t nowMs) {
  Drain(nowMs);
  if (!lastPrompt_) return false;
  for (const File& f : files_)
    if (f.pending) {
      settleNext_ = true;
      return true;
    }
  return false;
}

int64_t FileWatch::SettleLeft(uint64_t nowMs) const {
  if (PromptNow()) return 0;
  bool pending = false;
  for (const File& f : files_) {
    if (f.pending && f.opens > 0) return -1;
    pending = pending || f.pending;
  }
  if (!pending) return -1;
  const uint64_t quiet = nowMs >= lastChangeMs_ ? nowMs - lastChangeMs_ : 0;
  return quiet >= settleMs_ ? 0 : int64_t(settleMs_ - quiet);
}

int64_t FileWatch::DueInMs() const { return DueInMs(MonotonicMs()); }

int64_t FileWatch::DueInMs(uint64_t nowMs) const {
  if (PromptNow()) return 0;
  bool pending = false, writing = false;
  for (const File& f : files_) {
    pending = pending || f.pending;
    writing = writing || (f.pending && f.opens > 0);
  }
  if (!pending) return -1;
  const uint64_t quiet = nowMs >= lastChangeMs_ ? nowMs - lastChangeMs_ : 0;
  const uint64_t needed = writing ? kMaxWriteMs : settleMs_;
  return quiet >= needed ? 0 : int64_t(needed - quiet);
}

bool FileWatch::PollSettled(uint32_t maxWaitMs) {
  const uint64_t deadline = MonotonicMs() + maxWaitMs;
  for (;;) {
    const uint64_t now = MonotonicMs();
    if (Poll(now)) return true;
    const int64_t left = SettleLeft(now);
    if (left < 0 || now + uint64_t(left) > deadline) return false;
    // Woken by the next event too, which Poll then notes.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, int(left) + 1) < 0 && errno != EINTR) return false;
  }
}

bool FileWatch::Changed(int id) const {
  return id >= 0 && size_t(id) < files_.size() && files_[size_t(id)].changed;
}

bool FileWatch::Watching(int id) const {
  if (id < 0 || size_t(id) >= files_.size()) return false;
  for (const Name& nm : names_)
    if (nm.file == size_t(id) && !folders_[nm.folder].lost) return true;
  return false;
}
