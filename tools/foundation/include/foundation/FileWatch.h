// FileWatch: tells a program, once per frame and without waiting, which of a set of files
// have changed on disk, so that it can reload them while it runs.
//
// Use:
//     FileWatch watch;                                   // settles for kDefaultSettleMs
//     std::string why;
//     const int scene = watch.Add("skellington/skellington.MOX", &why);
//     if (scene < 0) { ...report `why`, go on without reloading... }
//     // every frame:
//     if (watch.Poll() && watch.Changed(scene)) { ...reload the scene... }
//
// How a change is seen: the folder of each file is watched (Linux inotify), not the file
// itself, so that a file replaced by a rename (editors that save to a temporary file and move
// it over the old one, exporters that write a new file and rename it), deleted and made anew,
// or rewritten in place in several writes is seen as well as one written once. A change is
// reported only when the file has been quiet for the settle time, and, when a writer has it
// open, after the writer closed it (or after kMaxWriteMs of quiet, for a writer that never
// closes): one report per save, not one per write, and never in the middle of a save.
// Changing the file's attributes (`touch`) counts as a change.
//
// Prompt reports (SetPrompt): a save seen to be complete, the file renamed into place or closed
// by its writer, is reported at once instead of after the settle time. A save of several files
// one after the other (a scene, then its buffer) may then be reported after its first file; a
// caller that reads the files after a prompt report asks ChangedAgain() once it has read them,
// and drops what it read when a watched file changed meanwhile. That change is reported in turn,
// after the settle time this once, so that files saved again and again are still read.
//
// Poll never blocks and allocates nothing; Add and Clear allocate.
//
// Does not: read or compare the files' bytes (a save of the same bytes is a change), follow a
// symbolic link that is itself replaced by one pointing elsewhere (the link's own folder and
// the target's folder at the time of Add are watched), come back to a folder that was removed
// or renamed (Watching turns false and the file is reported changed once), or watch a folder
// tree. Not thread-safe: one thread adds and polls.
#ifndef FOUNDATION_FILEWATCH_H
#define FOUNDATION_FILEWATCH_H

#include <cstdint>
#include <string>
#include <vector>

class FileWatch {
public:
  static constexpr uint32_t kDefaultSettleMs = 60;   // quiet time before a change is reported
  static constexpr uint32_t kMaxWriteMs = 2000;      // quiet time that ends a write never closed

  explicit FileWatch(uint32_t settleMs = kDefaultSettleMs);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // False when the system gave no watch at all (the reason is in InitError); Add then fails.
  bool Ready() const { return fd_ >= 0; }
  const std::string& InitError() const { return initError_; }

  // Starts watching the file `path` (absolute or relative to the working folder). The file
  // need not exist yet; its folder must. Returns the file's id, 0, 1, 2 ... in the order of
  // adding, or -1 with one line in `error` ("cannot watch 'PATH': REASON").
  int Add(const std::string& path, std::string* error = nullptr);

  // Forgets every file; the next Add returns id 0 again.
  void Clear();

  // A save made after a program read its files and before it watched them would go unseen.
  // Take Now() before reading; after the Adds, CatchUp(then) counts every watched file whose
  // status changed since then (its ctime, give or take the file system clock's tick) as
  // changed: the next Poll that settles reports it. A file that is not there is left alone.
  // `nowMs` as Poll's.
  static int64_t Now();
  void CatchUp(int64_t since);
  void CatchUp(int64_t since, uint64_t nowMs);

  // Takes what the system has queued, without waiting, and returns true when at least one file
  // finished changing since the last report: Changed(id) then says which, until the next Poll.
  // `nowMs` is a monotonic time in milliseconds; Poll() reads CLOCK_MONOTONIC.
  bool Poll();
  bool Poll(uint64_t nowMs);

  // With `on`, a change whose every file was last renamed into place or closed by its writer is
  // reported by the next Poll without waiting for the settle time, unless a watched file is
  // open meanwhile (perhaps the next file of the same save).
  void SetPrompt(bool on) { prompt_ = on; }

  // After a prompt report: takes what the system has queued, without reporting, and returns
  // true when a watched file changed since the report (a save of several files still going on:
  // what was read since may be half of it). Such a change is then reported only after the
  // settle time. False after a report that waited out the settle time.
  bool ChangedAgain();
  bool ChangedAgain(uint64_t nowMs);

  // As Poll, except that a change still settling that would be reported within `maxWaitMs`
  // (the settle time left, the writer done) is waited for here, so that it is reported now
  // rather than at the next call. A further event meanwhile starts the quiet time again, and
  // the wait never passes `maxWaitMs` in all. Reads CLOCK_MONOTONIC.
  bool PollSettled(uint32_t maxWaitMs);

  // For a program that waits for changes itself (poll() on Descriptor(), which turns readable
  // at the next event): the milliseconds until Poll would report the changes noted so far if
  // nothing else happened, 0 for now; -1 when none is pending. `nowMs` as Poll's.
  int Descriptor() const { return fd_; }
  int64_t DueInMs() const;
  int64_t DueInMs(uint64_t nowMs) const;

  bool Changed(int id) const;
  // False once the folder of the file was removed or renamed: its changes are no longer seen.
  bool Watching(int id) const;
  int Count() const { return int(files_.size()); }
  const std::string& Path(int id) const { return files_[size_t(id)].path; }

private:
  struct Folder {
    int wd;             // inotify watch descriptor; -1 once lost
    bool lost;          // removed or renamed: no more events
  };
  struct Name {         // one name to look for in one folder
    size_t folder;
    std::string name;
    size_t file;
  };
  struct File {
    std::string path;
    int opens;          // opened and not closed since the watch began (by anyone)
    bool pending;       // changed, not reported yet
    bool complete;      // the last change was a rename into place or a writer's close
    bool changed;       // reported by the last Poll
  };

  int AddName(const std::string& folder, const std::string& name, size_t file, std::string* error);
  void Note(size_t file, uint32_t mask, uint64_t nowMs);
  // Takes every queued event (Note).
  void Drain(uint64_t nowMs);
  // Whether the changes noted may be reported now, before the settle time.
  bool PromptNow() const;
  // Milliseconds until the changes noted settle, if nothing else happens; -1 when none is
  // pending, or a writer still has one open (that waits for its close).
  int64_t SettleLeft(uint64_t nowMs) const;

  int fd_ = -1;
  uint32_t settleMs_;
  uint64_t lastChangeMs_ = 0;     // of the last change of any file
  bool prompt_ = false;           // SetPrompt
  bool lastPrompt_ = false;       // the last report was a prompt one
  bool settleNext_ = false;       // the next report waits out the settle time (ChangedAgain)
  std::string initError_;
  std::vector<Folder> folders_;
  std::vector<Name> names_;
  std::vector<File> files_;
  // Room for many events of the longest name: read() never sees a buffer too small.
  alignas(8) unsigned char events_[16384];
};

#endif  // FOUNDATION_FILEWATCH_H
