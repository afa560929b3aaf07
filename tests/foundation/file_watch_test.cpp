// FileWatch on real folders: the ways programs save a file are each seen once and only after
// they settle, other files are not, a writer that keeps the file open is waited for, a removed
// folder is reported, errors name the path and the reason, and Poll allocates nothing.
//
// Poll(now) takes the time from the test: the kernel queues the events during the file
// operations themselves, so each case runs without sleeping.
#include "foundation/FileWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "AllocationCount.h"
#include "foundation_test_files.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSettle = 50;

// Polls at `now` and returns the ids reported changed, as "0 2" (empty: none).
std::string Reported(FileWatch& watch, uint64_t now) {
  std::string ids;
  if (!watch.Poll(now)) return ids;
  for (int id = 0; id < watch.Count(); ++id)
    if (watch.Changed(id)) ids += (ids.empty() ? "" : " ") + std::to_string(id);
  return ids;
}

// A file's change stamp in nanoseconds, from the clock that FileWatch::Now reads.
int64_t ChangeStamp(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

// Saves `name` until the file system stamps the save later than `stampNs`: the coarse clock
// gives saves within one tick (1 to 10 ms) the same stamp.
void SaveStampedAfter(TempDir& dir, const std::string& name, const std::string& bytes, int64_t stampNs) {
  for (int tries = 0; tries < 1000000; ++tries) {
    dir.Write(name, bytes);
    if (ChangeStamp(dir.path() + "/" + name) > stampNs) return;
  }
  FAIL() << "the file system's stamps never passed " << stampNs;
}

void WriteInPieces(const std::string& path, const std::vector<std::string>& pieces) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  for (const std::string& p : pieces) ASSERT_EQ(write(fd, p.data(), p.size()), ssize_t(p.size()));
  close(fd);
}

TEST(FileWatch, EachWayOfSavingIsReportedOnceAfterItSettles) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> save;
  } cases[] = {
      {"written once", [](const TempDir& d) { d.Write("demo.toml", "new"); }},
      {"written in several writes", [](const TempDir& d) { WriteInPieces(d.path() + "/demo.toml", {"a", "b", "c"}); }},
      {"saved to a temporary file and renamed over it",
       [](const TempDir& d) {
         d.Write(".demo.toml.swp", "new");
         fs::rename(d.path() + "/.demo.toml.swp", d.path() + "/demo.toml");
       }},
      {"removed and made anew",
       [](const TempDir& d) {
         fs::remove(d.path() + "/demo.toml");
         d.Write("demo.toml", "new");
       }},
      {"touched", [](const TempDir& d) {
         fs::last_write_time(d.path() + "/demo.toml", fs::file_time_type::clock::now());
       }},
      {"removed", [](const TempDir& d) { fs::remove(d.path() + "/demo.toml"); }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("demo.toml", "old");
    dir.Write("scene.MOX", "old");
    FileWatch watch(kSettle);
    std::string why;
    ASSERT_EQ(watch.Add(dir.path() + "/scene.MOX", &why), 0) << why;
    ASSERT_EQ(watch.Add(dir.path() + "/demo.toml", &why), 1) << why;
    EXPECT_EQ(Reported(watch, 1000), "") << c.what << ": nothing happened yet";
    c.save(dir);
    EXPECT_EQ(Reported(watch, 2000), "") << c.what << ": not settled";
    EXPECT_EQ(Reported(watch, 2000 + kSettle - 1), "") << c.what << ": not settled";
    EXPECT_EQ(Reported(watch, 2000 + kSettle), "1") << c.what;
    EXPECT_EQ(Reported(watch, 9000), "") << c.what << ": reported once";
  }
}

// Prompt reports: a save seen whole (renamed into place, closed by its writer) comes at once;
// one that is not (touched, removed) still waits for the settle time.
TEST(FileWatch, APromptWatchReportsACompleteSaveAtOnceAndTheRestAfterTheSettle) {
  struct Case {
    const char* what;
    bool whole;
    std::function<void(const TempDir&)> save;
  } cases[] = {
      {"written once", true, [](const TempDir& d) { d.Write("scene.gltf", "new"); }},
      {"written in several writes", true,
       [](const TempDir& d) { WriteInPieces(d.path() + "/scene.gltf", {"a", "b", "c"}); }},
      {"saved to a temporary file and renamed over it", true,
       [](const TempDir& d) {
         d.Write(".scene.gltf.new", "new");
         fs::rename(d.path() + "/.scene.gltf.new", d.path() + "/scene.gltf");
       }},
      {"removed and made anew", true,
       [](const TempDir& d) {
         fs::remove(d.path() + "/scene.gltf");
         d.Write("scene.gltf", "new");
       }},
      {"touched", false,
       [](const TempDir& d) { fs::last_write_time(d.path() + "/scene.gltf", fs::file_time_type::clock::now()); }},
      {"removed", false, [](const TempDir& d) { fs::remove(d.path() + "/scene.gltf"); }},
      {"moved away", false,
       [](const TempDir& d) { fs::rename(d.path() + "/scene.gltf", d.path() + "/scene.gltf~"); }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("scene.gltf", "old");
    FileWatch watch(kSettle);
    watch.SetPrompt(true);
    ASSERT_EQ(watch.Add(dir.path() + "/scene.gltf"), 0);
    EXPECT_EQ(Reported(watch, 1000), "") << c.what << ": nothing happened yet";
    c.save(dir);
    if (c.whole) {
      EXPECT_EQ(Reported(watch, 2000), "0") << c.what << ": at once";
    } else {
      EXPECT_EQ(Reported(watch, 2000), "") << c.what << ": not settled";
      EXPECT_EQ(Reported(watch, 2000 + kSettle - 1), "") << c.what << ": not settled";
      EXPECT_EQ(Reported(watch, 2000 + kSettle), "0") << c.what;
    }
    EXPECT_FALSE(watch.ChangedAgain(5000)) << c.what;
    EXPECT_EQ(Reported(watch, 9000), "") << c.what << ": reported once";
  }
}

// A save of two files one after the other, as an exporter writes a scene and then its buffer:
// the first file's close is reported at once; the second file's change while the caller read
// them tells it to drop what it read, and is reported after the settle time, with the first
// file's if that changed again too.
TEST(FileWatch, APromptReportFollowedByAnotherFilesSaveAsksForTheReadToBeDropped) {
  TempDir dir;
  dir.Write("scene.gltf", "old");
  dir.Write("scene.bin", "old");
  FileWatch watch(kSettle);
  watch.SetPrompt(true);
  ASSERT_EQ(watch.Add(dir.path() + "/scene.gltf"), 0);
  ASSERT_EQ(watch.Add(dir.path() + "/scene.bin"), 1);
  dir.Write("scene.gltf", "new");
  EXPECT_EQ(Reported(watch, 1000), "0");
  // The buffer is being written while the caller reads: not whole, so no report either way.
  const int fd = open((dir.path() + "/scene.bin").c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "ne", 2), 2);
  EXPECT_TRUE(watch.ChangedAgain(1010));
  EXPECT_EQ(Reported(watch, 1010 + 4 * kSettle), "") << "a writer has it open";
  ASSERT_EQ(write(fd, "w", 1), 1);
  close(fd);
  EXPECT_EQ(Reported(watch, 1300), "") << "closed, but after a dropped read it settles first";
  EXPECT_EQ(Reported(watch, 1300 + kSettle), "1");
  EXPECT_FALSE(watch.ChangedAgain(1400)) << "a settled report stands";

  // The next whole save is prompt again; a read it led to that nothing disturbed stands.
  dir.Write("scene.bin", "newer");
  EXPECT_EQ(Reported(watch, 2000), "1");
  EXPECT_FALSE(watch.ChangedAgain(2100));
  // Two files saved whole before the watch is polled come in one prompt report.
  dir.Write("scene.bin", "newest");
  dir.Write("scene.gltf", "newest");
  EXPECT_EQ(Reported(watch, 3000), "0 1");
  // A scene saved whole while its buffer is open (about to be written) waits for the buffer.
  const int bin = open((dir.path() + "/scene.bin").c_str(), O_WRONLY);
  ASSERT_GE(bin, 0);
  dir.Write("scene.gltf", "newer still");
  EXPECT_EQ(Reported(watch, 3100), "");
  ASSERT_EQ(write(bin, "N", 1), 1);
  close(bin);
  EXPECT_EQ(Reported(watch, 3200), "0 1") << "both whole, nothing open: at once";
  // Without SetPrompt, ChangedAgain never asks for a drop.
  FileWatch plain(kSettle);
  ASSERT_EQ(plain.Add(dir.path() + "/scene.gltf"), 0);
  dir.Write("scene.gltf", "again");
  EXPECT_EQ(Reported(plain, 4000), "");
  EXPECT_EQ(Reported(plain, 4000 + kSettle), "0");
  dir.Write("scene.gltf", "and again");
  EXPECT_FALSE(plain.ChangedAgain(4100));
}

// A program that waits on the descriptor itself: it turns readable at a save, and DueInMs says
// when the change will be reported if nothing else happens.
TEST(FileWatch, TheDescriptorWakesAWaiterAndDueInMsSaysWhenToPoll) {
  TempDir dir;
  dir.Write("scene.gltf", "old");
  FileWatch watch(kSettle);
  ASSERT_EQ(watch.Add(dir.path() + "/scene.gltf"), 0);
  EXPECT_EQ(watch.DueInMs(1000), -1) << "nothing pending";
  dir.Write("scene.gltf", "new");
  pollfd p{watch.Descriptor(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 0), 1) << "readable once the save is queued";
  EXPECT_EQ(Reported(watch, 1000), "");
  EXPECT_EQ(watch.DueInMs(1010), int64_t(kSettle) - 10);
  EXPECT_EQ(watch.DueInMs(1000 + kSettle + 5), 0);
  const int fd = open((dir.path() + "/scene.gltf").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "+", 1), 1);
  EXPECT_EQ(Reported(watch, 2000), "");
  EXPECT_EQ(watch.DueInMs(2000), int64_t(FileWatch::kMaxWriteMs)) << "a writer still has it open";
  close(fd);
  EXPECT_EQ(Reported(watch, 2100), "");
  watch.SetPrompt(true);
  EXPECT_EQ(watch.DueInMs(2100), 0) << "prompt: closed by its writer, due now";
  EXPECT_EQ(Reported(watch, 2100), "0");
  EXPECT_EQ(watch.DueInMs(2100), -1);
}

TEST(FileWatch, OtherFilesAndFilesOfTheSameNameElsewhereAreNotReported) {
  TempDir dir;
  dir.MakeDir("a");
  dir.MakeDir("b");
  dir.Write("a/demo.toml", "");
  dir.Write("a/demo.toml~", "");
  dir.Write("b/demo.toml", "");
  FileWatch watch(kSettle);
  ASSERT_EQ(watch.Add(dir.path() + "/a/demo.toml"), 0);
  ASSERT_EQ(watch.Add(dir.path() + "/a/texture.qor"), 1) << "a file that does not exist yet";
  Reported(watch, 0);
  std::ifstream(dir.path() + "/a/demo.toml").get();  // reading is no change
  dir.Write("a/demo.toml~", "backup");
  dir.Write("a/demo", "x");
  dir.Write("b/demo.toml", "x");
  EXPECT_EQ(Reported(watch, 1000), "");
  dir.Write("a/texture.qor", "made");
  Reported(watch, 2000);
  EXPECT_EQ(Reported(watch, 3000), "1") << "a file that appears is a change";
}

TEST(FileWatch, ChangesToSeveralFilesInOneSettleAreReportedTogether) {
  TempDir dir;
  FileWatch watch(kSettle);
  for (const char* name : {"x", "y", "z"}) dir.Write(name, "");
  for (const char* name : {"x", "y", "z"}) ASSERT_GE(watch.Add(dir.path() + "/" + name), 0);
  Reported(watch, 0);
  dir.Write("z", "1");
  Reported(watch, 100);
  dir.Write("x", "1");
  EXPECT_EQ(Reported(watch, 100 + kSettle - 10), "") << "x changed since: not quiet yet";
  EXPECT_EQ(Reported(watch, 100 + kSettle - 10 + kSettle), "0 2");
}

TEST(FileWatch, AWriterThatKeepsTheFileOpenIsWaitedFor) {
  TempDir dir;
  dir.Write("scene.MOX", "old");
  FileWatch watch(kSettle);
  ASSERT_EQ(watch.Add(dir.path() + "/scene.MOX"), 0);
  const int fd = open((dir.path() + "/scene.MOX").c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "half", 4), 4);
  EXPECT_EQ(Reported(watch, 1000), "");
  EXPECT_EQ(Reported(watch, 1000 + kSettle * 4), "") << "still open for writing";
  ASSERT_EQ(write(fd, "rest", 4), 4);
  close(fd);
  Reported(watch, 1500);
  EXPECT_EQ(Reported(watch, 1500 + kSettle), "0") << "closed and settled";

  // A writer that never closes is given up on after kMaxWriteMs of quiet.
  const int still = open((dir.path() + "/scene.MOX").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(still, 0);
  ASSERT_EQ(write(still, "more", 4), 4);
  Reported(watch, 5000);
  EXPECT_EQ(Reported(watch, 5000 + FileWatch::kMaxWriteMs - 1), "");
  EXPECT_EQ(Reported(watch, 5000 + FileWatch::kMaxWriteMs), "0");
  close(still);
}

TEST(FileWatch, ALinkedFileIsSeenWhenItsTargetIsSaved) {
  TempDir dir;
  dir.MakeDir("content");
  dir.MakeDir("bin");
  dir.Write("content/demo.toml", "old");
  fs::create_symlink(dir.path() + "/content/demo.toml", dir.path() + "/bin/demo.toml");
  FileWatch watch(kSettle);
  ASSERT_EQ(watch.Add(dir.path() + "/bin/demo.toml"), 0);
  Reported(watch, 0);
  dir.Write("content/demo.toml", "new");
  Reported(watch, 100);
  EXPECT_EQ(Reported(watch, 100 + kSettle), "0");
}

TEST(FileWatch, ARemovedFolderIsReportedOnceAndNoLongerWatched) {
  TempDir dir;
  dir.MakeDir("scene");
  dir.Write("scene/a.qor", "");
  dir.Write("b.qor", "");
  FileWatch watch(kSettle);
  ASSERT_EQ(watch.Add(dir.path() + "/scene/a.qor"), 0);
  ASSERT_EQ(watch.Add(dir.path() + "/b.qor"), 1);
  EXPECT_TRUE(watch.Watching(0));
  fs::remove_all(dir.path() + "/scene");
  Reported(watch, 100);
  EXPECT_EQ(Reported(watch, 100 + kSettle), "0");
  EXPECT_FALSE(watch.Watching(0));
  EXPECT_TRUE(watch.Watching(1));
  dir.MakeDir("scene");
  dir.Write("scene/a.qor", "again");
  EXPECT_EQ(Reported(watch, 9000), "");
}

TEST(FileWatch, ErrorsNameThePathAndTheReason) {
  TempDir dir;
  dir.MakeDir("folder");
  dir.Write("file", "");
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {dir.path() + "/missing/demo.toml",
       "cannot watch '" + dir.path() + "/missing/demo.toml': folder '" + dir.path() +
           "/missing': No such file or directory"},
      {dir.path() + "/file/demo.toml",
       "cannot watch '" + dir.path() + "/file/demo.toml': folder '" + dir.path() + "/file': its folder is not a folder"},
      {dir.path() + "/folder", "cannot watch '" + dir.path() + "/folder': it names a folder, not a file"},
      {dir.path() + "/", "cannot watch '" + dir.path() + "/': it names a folder, not a file"},
  };
  FileWatch watch;
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(watch.Add(c.path, &why), -1) << c.path;
    EXPECT_EQ(why, c.message);
  }
  EXPECT_EQ(watch.Count(), 0) << "a failed Add leaves nothing behind";
  EXPECT_EQ(watch.Add(dir.path() + "/file"), 0);
}

// A program reads its files, then watches them: a save in between is caught up on, one made
// before the reading is not, nor is a file that is not there.
TEST(FileWatch, CatchUpReportsWhatWasSavedBetweenReadingAndWatching) {
  TempDir dir;
  dir.Write("read.qor", "as read");
  // Files are stamped from a coarse clock, and CatchUp counts a change stamped up to 20 ms
  // before `since` as made after it. The reading starts just past that allowance after the
  // first save, which puts that save plainly before it; a save stamped later than the first
  // falls within the allowance, as one made just after the reading would.
  const int64_t firstSave = ChangeStamp(dir.path() + "/read.qor");
  const int64_t reading = firstSave + 20000000 + 1;
  ASSERT_NO_FATAL_FAILURE(SaveStampedAfter(dir, "saved.qor", "saved while the program read", firstSave));
  FileWatch watch(kSettle);
  ASSERT_EQ(watch.Add(dir.path() + "/read.qor"), 0);
  ASSERT_EQ(watch.Add(dir.path() + "/saved.qor"), 1);
  ASSERT_EQ(watch.Add(dir.path() + "/missing.qor"), 2);
  watch.CatchUp(reading, 1000);
  EXPECT_EQ(Reported(watch, 1000 + kSettle - 1), "") << "it settles as any change does";
  EXPECT_EQ(Reported(watch, 1000 + kSettle), "1");
  EXPECT_EQ(Reported(watch, 9000), "") << "reported once";
  // A new version renamed over the watched file after the reading is caught up on too.
  const int64_t again = FileWatch::Now();
  dir.Write("read.qor.new", "renamed over it");
  fs::rename(dir.path() + "/read.qor.new", dir.path() + "/read.qor");
  FileWatch fresh(kSettle);
  ASSERT_EQ(fresh.Add(dir.path() + "/read.qor"), 0);
  fresh.CatchUp(again, 1000);
  EXPECT_EQ(Reported(fresh, 1000 + kSettle), "0");
}

TEST(FileWatch, ClearForgetsEveryFile) {
  TempDir dir;
  dir.Write("a", "");
  FileWatch watch(kSettle);
  ASSERT_EQ(watch.Add(dir.path() + "/a"), 0);
  dir.Write("a", "changed before the clear");
  watch.Clear();
  EXPECT_EQ(watch.Count(), 0);
  ASSERT_EQ(watch.Add(dir.path() + "/b"), 0);
  EXPECT_EQ(Reported(watch, 9000), "") << "no event of the old watch reaches the new one";
  EXPECT_FALSE(watch.Changed(5));
}

TEST(FileWatch, PollSettledWaitsOutASettlingSaveButNotAWriterOrAnIdleWatch) {
  TempDir dir;
  dir.Write("scene.MOX", "old");
  // A settle time long enough that a loaded machine does not pass it before the first check.
  FileWatch watch(1000);
  ASSERT_EQ(watch.Add(dir.path() + "/scene.MOX"), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(watch.PollSettled(600000)) << "nothing changed";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "and nothing to wait for";

  dir.Write("scene.MOX", "new");
  EXPECT_FALSE(watch.PollSettled(0)) << "still settling, and no time to wait";
  EXPECT_TRUE(watch.PollSettled(600000)) << "reported within the call";
  EXPECT_TRUE(watch.Changed(0));
  EXPECT_FALSE(watch.PollSettled(600000)) << "once";

  // A writer that keeps the file open is not waited for (that can take kMaxWriteMs).
  const int fd = open((dir.path() + "/scene.MOX").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "more", 4), 4);
  EXPECT_FALSE(watch.PollSettled(600000));
  close(fd);
  EXPECT_TRUE(watch.PollSettled(600000)) << "closed: settles within the call";

  // Prompt: a whole save needs no wait at all.
  watch.SetPrompt(true);
  dir.Write("scene.MOX", "prompt");
  EXPECT_TRUE(watch.PollSettled(0));
  EXPECT_TRUE(watch.Changed(0));
}

TEST(FileWatch, PollAllocatesNothing) {
  TempDir dir;
  FileWatch watch(kSettle);
  for (int i = 0; i < 8; ++i) {
    dir.Write("f" + std::to_string(i), "");
    ASSERT_EQ(watch.Add(dir.path() + "/f" + std::to_string(i)), i);
  }
  for (int round = 0; round < 50; ++round) dir.Write("f" + std::to_string(round % 8), std::to_string(round));
  const uint64_t before = testsupport::AllocationCount();
  const bool first = watch.Poll(100);
  const bool settled = watch.Poll(100 + kSettle);
  const bool quiet = watch.Poll();
  EXPECT_EQ(testsupport::AllocationCount(), before);
  EXPECT_FALSE(first);
  EXPECT_TRUE(settled);
  EXPECT_FALSE(quiet);
}

}  // namespace
