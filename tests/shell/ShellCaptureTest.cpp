// Frame read-back and the BMP writer: layout, padding, numbering, failures.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ShellTestKit.h"

using shelltest::ShellRunner;

namespace {

// A file that cannot be opened gives an empty vector, not an error, so a missing picture shows up
// in the callers as a wrong size. The stream-buffer iterators copy raw bytes and skip no white
// space.
std::vector<unsigned char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Puts a little-endian value together byte by byte, so the result depends on neither the host's
// byte order nor the alignment of `at`. The index is not checked: the caller must know that at + 3
// lies inside the vector.
uint32_t U32(const std::vector<unsigned char>& b, size_t at) {
  // Each byte is widened to unsigned before its shift. As a plain int, a top byte of 0x80 or more
  // shifted by 24 would run into the sign bit.
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

uint16_t U16(const std::vector<unsigned char>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// The temporary stream closes at the end of the statement, so the file is on disk when the call
// returns. Its single byte lets a test tell it from a picture, which has at least 54 bytes.
void Touch(const std::string& path) { std::ofstream(path, std::ios::binary) << "x"; }

// A frame whose colour encodes the position: red = x, green = y (from the bottom), blue 7.
unsigned char Gradient(int x, int y, int c) {
  // Coordinates above 255 wrap: x = 1021 is stored as 253. The checks apply the same cast to the
  // expected value, so wide frames still compare equal.
  return static_cast<unsigned char>(c == 0 ? x : c == 1 ? y : c == 2 ? 7 : 255);
}

}  // namespace

TEST(ShellCapture, BitmapLayoutAndPadding) {
  struct Case {
    int width, height;
    // Bytes in one file row: three per pixel, rounded up to a multiple of four. A width of 5 needs
    // 15 and takes 16.
    uint32_t stride;
  };
  // The widths leave different remainders: 4 pixels fill 12 bytes with no padding, 5 pixels need
  // one byte, and 1022 pixels need two (3066 to 3068).
  const Case cases[] = {{4, 3, 12}, {5, 2, 16}, {1022, 3, 3068}, {1, 1, 4}};
  for (const Case& c : cases) {
    ShellRunner run;
    // WriteBitmap is given no size, so the preferences must agree with the size passed to
    // GrabFrame; they tell it how many pixels the buffer holds.
    run.app.SetInt(IntPref::Width, c.width);
    run.app.SetInt(IntPref::Height, c.height);
    run.graphics.pixel = Gradient;
    unsigned char* buffer = nullptr;
    // On return the buffer belongs to the caller, who releases it with free.
    ASSERT_TRUE(run.app.GrabFrame(c.width, c.height, &buffer));
    char path[512];
    ASSERT_EQ(run.app.WriteBitmap("QORShell", buffer, path), 0);
    free(buffer);
    EXPECT_EQ(std::string(path), run.dir.File("QORShell0000.bmp"));

    std::vector<unsigned char> b = ReadAll(path);
    const uint32_t image = c.stride * static_cast<uint32_t>(c.height);
    // This has to be an ASSERT: the reads below use fixed offsets, and a shorter file would send
    // them past the end of the vector. The 54 bytes are a 14-byte file header and a 40-byte info
    // header.
    ASSERT_EQ(b.size(), 54 + image) << c.width;
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(U32(b, 2), 54 + image);
    EXPECT_EQ(U32(b, 6), 0u);
    EXPECT_EQ(U32(b, 10), 54u);
    EXPECT_EQ(U32(b, 14), 40u);
    EXPECT_EQ(U32(b, 18), static_cast<uint32_t>(c.width));
    EXPECT_EQ(U32(b, 22), static_cast<uint32_t>(c.height));
    EXPECT_EQ(U16(b, 26), 1);
    EXPECT_EQ(U16(b, 28), 24);
    EXPECT_EQ(U32(b, 30), 0u);
    // The image size counts the padding: 5 x 2 pixels give 2 x 16 = 32 bytes, not 30.
    EXPECT_EQ(U32(b, 34), image);
    for (size_t at = 38; at < 54; at += 4) EXPECT_EQ(U32(b, at), 0u);
    for (int y = 0; y < c.height; ++y) {
      // A positive height in the header means that rows are stored from the bottom up, so file row
      // y is also row y of the frame as read, without a flip.
      const size_t row = 54 + static_cast<size_t>(y) * c.stride;
      for (int x = 0; x < c.width; ++x) {
        const size_t px = row + static_cast<size_t>(x) * 3;
        ASSERT_EQ(b[px + 0], 7) << "blue first";
        ASSERT_EQ(b[px + 1], static_cast<unsigned char>(y)) << "bottom row first";
        ASSERT_EQ(b[px + 2], static_cast<unsigned char>(x));
      }
      // Runs from the end of the pixels to the end of the row: only byte 15 for a width of 5, and
      // not at all for a width of 4.
      for (size_t pad = static_cast<size_t>(c.width) * 3; pad < c.stride; ++pad) ASSERT_EQ(b[row + pad], 0);
    }
  }
}

TEST(ShellCapture, FullSizeFrameFileSize) {
  ShellRunner run;
  run.app.SetInt(IntPref::Width, 1024);
  run.app.SetInt(IntPref::Height, 768);
  unsigned char* buffer = nullptr;
  ASSERT_TRUE(run.app.GrabFrame(1024, 768, &buffer));
  ASSERT_EQ(run.app.WriteBitmap("QORShell", buffer), 0);
  free(buffer);
  // A row of 1024 pixels takes 3072 bytes and needs no padding, so the file has 3072 x 768 + 54 =
  // 2359350 bytes.
  EXPECT_EQ(ReadAll(run.dir.File("QORShell0000.bmp")).size(), 2359350u);
}

TEST(ShellCapture, NumberingTakesTheFirstFreeName) {
  struct Case {
    std::vector<int> present;
    const char* expected;
  };
  // With 0 and 2 present the answer is 1: a gap is filled, and the number does not simply follow
  // the highest one in use.
  const Case cases[] = {{{}, "QORShell0000.bmp"}, {{0, 1, 2}, "QORShell0003.bmp"}, {{0, 2}, "QORShell0001.bmp"}};
  for (const Case& c : cases) {
    ShellRunner run;
    run.app.SetInt(IntPref::Width, 2);
    run.app.SetInt(IntPref::Height, 2);
    for (int n : c.present) {
      char name[32];
      snprintf(name, sizeof name, "QORShell%04d.bmp", n);
      Touch(run.dir.File(name));
    }
    // The pixels handed over are packed without row padding: 2 x 2 x 3 = 12 bytes. Padding appears
    // only in the file.
    unsigned char pixels[12] = {};
    char path[512];
    ASSERT_EQ(run.app.WriteBitmap("QORShell", pixels, path), 0);
    EXPECT_EQ(std::string(path), run.dir.File(c.expected));
  }
}

TEST(ShellCapture, AllNamesTakenOverwritesTheFirstWithAWarning) {
  ShellRunner run;
  run.app.SetInt(IntPref::Width, 2);
  run.app.SetInt(IntPref::Height, 2);
  // Four digits allow the numbers 0000 to 9999, so 10000 files leave no free name.
  for (int n = 0; n < 10000; ++n) {
    char name[32];
    snprintf(name, sizeof name, "P%04d.bmp", n);
    Touch(run.dir.File(name));
  }
  unsigned char pixels[12] = {};
  char path[512];
  testing::internal::CaptureStderr();
  // Overwriting still counts as success: the result is 0, and the warning on stderr is the only
  // sign of it.
  ASSERT_EQ(run.app.WriteBitmap("P", pixels, path), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "QORShell: *WARNING* : Overwriting " + run.dir.File("P0000.bmp") +
                                                     "\nQORShell: Saved screenshot " + run.dir.File("P0000.bmp") + "\n");
  // Two rows of 6 bytes, each padded to 8, make 16. The size shows that the one-byte file was
  // really replaced.
  EXPECT_EQ(ReadAll(run.dir.File("P0000.bmp")).size(), 54u + 16u);
}

TEST(ShellCapture, FailuresAreReported) {
  ShellRunner run;
  unsigned char* buffer = nullptr;
  // An empty frame is refused before anything is allocated, so the pointer stays null and there is
  // nothing to free.
  EXPECT_FALSE(run.app.GrabFrame(0, 10, &buffer));
  EXPECT_EQ(buffer, nullptr);
  run.graphics.readResult = false;
  EXPECT_FALSE(run.app.GrabFrame(4, 4, &buffer));
  // A false result does not mean that there is no buffer. The caller must free it after a failed
  // read too, or it leaks.
  EXPECT_NE(buffer, nullptr) << "allocated even when reading fails";
  free(buffer);

  run.SetDir(run.dir.path, run.dir.File("no-such-folder/"));
  unsigned char pixels[4 * 480 * 3] = {};
  run.app.SetInt(IntPref::Width, 4);
  run.app.SetInt(IntPref::Height, 4);
  testing::internal::CaptureStderr();
  EXPECT_NE(run.app.WriteBitmap("QORShell", pixels), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "QORShell: Failed to open \"" + run.dir.File("no-such-folder/QORShell0000.bmp") +
                                                     "\" for writing screen dump: No such file or directory.\n");
}

// A write cut short (here by a file size limit, as a full disk would) fails the save, names the
// file and the reason, and leaves nothing behind: no cut picture, no temporary file, and the
// picture the save would have overwritten as it was.
TEST(ShellCapture, ACutWriteLeavesNoFileAndKeepsThePictureItWouldOverwrite) {
  // Without the files, P0000.bmp is a new name; with all names taken it is the picture to be
  // overwritten. The failed save must leave both situations as they were.
  for (const bool allTaken : {false, true}) {
    ShellRunner run;
    run.app.SetInt(IntPref::Width, 64);
    run.app.SetInt(IntPref::Height, 64);
    if (allTaken) {
      for (int n = 0; n < 10000; ++n) {
        char name[32];
        snprintf(name, sizeof name, "P%04d.bmp", n);
        Touch(run.dir.File(name));
      }
    }
    // The picture would take 64 x 192 + 54 = 12342 bytes, well over the 4096 allowed below, so the
    // write must stop part of the way.
    std::vector<unsigned char> pixels(64 * 64 * 3, 200);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Once it is ignored, the write returns the error "File
    // too large" and the shell can handle it.
    void (*savedSignal)(int) = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so an ordinary user can raise the soft
    // one again afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    testing::internal::CaptureStderr();
    const int result = run.app.WriteBitmap("P", pixels.data());
    const std::string err = testing::internal::GetCapturedStderr();
    // The limit covers every file the process writes, so it is lifted before the checks, whose own
    // output may go to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedSignal);

    EXPECT_NE(result, 0) << allTaken;
    EXPECT_NE(err.find("QORShell: Failed to write screen dump \"" + run.dir.File("P0000.bmp") + "\": File too large.\n"),
              std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(run.dir.File("P0000.bmp.part")));
    if (allTaken) {
      EXPECT_EQ(ReadAll(run.dir.File("P0000.bmp")), std::vector<unsigned char>{'x'});
    } else {
      EXPECT_FALSE(std::filesystem::exists(run.dir.File("P0000.bmp")));
    }
  }
}

TEST(ShellCapture, FrameLoopCapturesRangeAndScreenshotKey) {
  struct Case {
    const char* options;
    std::vector<std::vector<HostKey>> keys;
    int files;
  };
  // Both ends of a capture range count: 10-20 gives 20 - 10 + 1 = 11 files. In the third case F11
  // arrives with the second pump and adds one picture without any -c option.
  const Case cases[] = {
      {"-qaf=30 -c=10-20", {}, 11},
      {"-qaf=30 -c=15", {}, 1},
      {"-qaf=5", {{}, {HostKey::F11}}, 1},
      {"-qaf=5", {}, 0},
  };
  for (const Case& c : cases) {
    ShellRunner run(c.options);
    run.window.keysPerPump = c.keys;
    run.app.onStart = [](shelltest::RecordingApp& a) {
      a.SetInt(IntPref::Width, 8);
      a.SetInt(IntPref::Height, 4);
    };
    run.Go();
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(run.dir.path)) files += e.path().extension() == ".bmp";
    EXPECT_EQ(files, c.files) << c.options;
  }
}

// A screenshot that cannot be taken or saved is said at once and fails the exit status; the run
// goes on to its end and shows no message box there (one would wait for a click).
TEST(ShellCapture, FailedScreenshotIsSaidAtOnceAndFailsTheRunWithoutABox) {
  for (const bool readFails : {true, false}) {
    ShellRunner run("-qaf=3 -c=1");
    run.graphics.readResult = !readFails;
    if (!readFails) run.SetDir(run.dir.path, run.dir.File("no-such-folder/"));
    // A box needs both a message and a name. With the name set, a missing box cannot be put down
    // to a missing name.
    run.app.onStart = [](shelltest::RecordingApp& a) { a.SetText(TextPref::AppName, "App"); };
    testing::internal::CaptureStderr();
    run.Go();
    const std::string err = testing::internal::GetCapturedStderr();
    // Frames 0 to 3 are all drawn, the same four that -qaf=3 gives when no capture fails.
    EXPECT_EQ(run.app.frames, 4) << readFails;
    EXPECT_TRUE(run.platform.failed) << readFails;
    EXPECT_TRUE(std::none_of(run.log.begin(), run.log.end(), [](const std::string& e) { return e.rfind("Box:", 0) == 0; }))
        << readFails;
    EXPECT_NE(err.find(readFails ? "QORShell: Screen capture failed.\n" : "no-such-folder/QORShell0000.bmp\" for writing"),
              std::string::npos) << err;
  }
}

// Beside the program in a build tree; in the current folder when the program is installed (the
// data folder an installed program reads is beside it) or its folder cannot be written.
TEST(ShellCapture, WritePathIsTheProgramsFolderOnlyInABuildTreeItCanWrite) {
  shelltest::TempDir tree;
  const std::string cwd = std::filesystem::current_path().string() + "/";
  std::filesystem::create_directories(tree.File("build/bin"));
  std::filesystem::create_directories(tree.File("usr/bin"));
  // This folder makes usr/bin count as installed. The program's folder there can be written, so
  // nothing else explains the fall back to the current folder.
  std::filesystem::create_directories(tree.File("usr/share/moxplayer"));
  std::filesystem::create_directories(tree.File("locked/bin"));
  std::filesystem::permissions(tree.File("locked/bin"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  struct Case {
    std::string folder, expected;
  };
  std::vector<Case> cases = {{tree.File("build/bin/"), tree.File("build/bin/")}, {tree.File("usr/bin/"), cwd}};
  // Root writes anywhere: the locked folder is a case only for other users.
  if (access(tree.File("locked/bin").c_str(), W_OK) != 0) cases.push_back({tree.File("locked/bin/"), cwd});
  for (const Case& c : cases) {
    char* chosen = ShellChooseWritePath(c.folder.c_str());
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(std::string(chosen), c.expected) << c.folder;
    // The path is allocated for the caller, who frees it.
    free(chosen);
  }
  std::filesystem::permissions(tree.File("locked/bin"), std::filesystem::perms::owner_all);
}
