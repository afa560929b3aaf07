// Byte sources: reads and skips that stop at the end of the data, opening files and named
// resources.
#include "foundation/QORTSource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/QORTResourceFile.h"
#include "foundation_test_files.h"

namespace {
const uint8_t kTen[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// One step of a walk over a source: read or skip n bytes, expect the result and the position.
struct Step { bool read; uint32_t n; bool ok; uint32_t positionAfter; };

const Step kWalk[] = {
    {true, 0, true, 0},    {true, 3, true, 3},    {false, 2, true, 5},
    {true, 6, false, 5},   // one byte more than remains: nothing consumed
    {false, 6, false, 5},  {false, 0xFFFFFFFFu, false, 5},  // a count that would wrap the end
    {true, 5, true, 10},   // exactly the remaining bytes
    {true, 1, false, 10},  {false, 1, false, 10}, {false, 0, true, 10},
};

template <typename Source>
void Walk(Source& src) {
  uint8_t buf[16];
  for (const Step& s : kWalk) {
    std::memset(buf, 0xEE, sizeof buf);
    const uint32_t before = src.Position();
    CSource& base = src;  // through the abstract interface, as readers use it
    const bool ok = s.read ? base.ReadBytes(buf, s.n) : base.SkipBytes(s.n);
    SCOPED_TRACE(std::string(s.read ? "read " : "skip ") + std::to_string(s.n) + " at " +
                 std::to_string(before));
    EXPECT_EQ(ok, s.ok);
    EXPECT_EQ(src.Position(), s.positionAfter);
    EXPECT_EQ(base.BytesLeft(), 10 - s.positionAfter);
    if (s.read && ok && s.n <= sizeof buf) {
      EXPECT_EQ(std::memcmp(buf, kTen + before, s.n), 0);
    } else if (s.read) {
      EXPECT_EQ(buf[0], 0xEE) << "a failed read copied bytes";
    }
  }
}
}  // namespace

TEST(SourceStream, ReadsAndSkipsStopAtTheEnd) {
  CSourceStream src;
  ASSERT_TRUE(src.OpenMemory(kTen, 10));
  EXPECT_EQ(src.Size(), 10u);
  Walk(src);
}

TEST(SourceResource, ReadsAndSkipsStopAtTheEnd) {
  ASSERT_TRUE(CSourceResource::RegisterResource("TEN", kTen, 10));
  CSourceResource src;
  ASSERT_TRUE(src.OpenResource("TEN"));
  EXPECT_EQ(src.Size(), 10u);
  Walk(src);
}

TEST(SourceStream, OpensFilesThroughTheReadPathAndRestartsOnReopen) {
  TempDir dir;
  dir.Write("data.bin", "0123456789");
  CQORTResourceFile::SetReadPath((dir.path() + "/").c_str());
  CSourceStream src;
  ASSERT_TRUE(src.OpenFile("data.bin"));
  char buf[4] = {};
  ASSERT_TRUE(src.ReadBytes(buf, 4));
  EXPECT_EQ(std::string(buf, 4), "0123");
  ASSERT_TRUE(src.OpenFile("data.bin"));  // a new file starts at 0 again
  EXPECT_EQ(src.Position(), 0u);
  ASSERT_TRUE(src.ReadBytes(buf, 2));
  EXPECT_EQ(std::string(buf, 2), "01");

  EXPECT_FALSE(src.OpenFile("missing.bin"));  // the failed open keeps no file
  EXPECT_FALSE(src.IsOpen());
  EXPECT_EQ(src.Position(), 0u);
  EXPECT_EQ(src.BytesLeft(), 0u);
  EXPECT_FALSE(src.ReadBytes(buf, 1));
  EXPECT_FALSE(src.SkipBytes(1));
  CQORTResourceFile::SetReadPath(nullptr);
}

TEST(SourceStream, AnEmptyFileOpensButHasNothingToRead) {
  TempDir dir;
  dir.Write("empty.bin", "");
  CQORTResourceFile::SetReadPath((dir.path() + "/").c_str());
  CSourceStream src;
  EXPECT_TRUE(src.OpenFile("empty.bin"));
  char c;
  EXPECT_FALSE(src.ReadBytes(&c, 1));
  EXPECT_TRUE(src.ReadBytes(&c, 0));
  CQORTResourceFile::SetReadPath(nullptr);
}

namespace {
const uint8_t kLogo[] = {'L', 'O', 'G', 'O'};
const CSourceResource::Registrar logoResource("LOGO", kLogo, sizeof kLogo);
}  // namespace

TEST(SourceResource, FindsDataRegisteredAtStartUp) {
  CSourceResource src;
  ASSERT_TRUE(src.OpenResource("LOGO"));
  char buf[4];
  ASSERT_TRUE(src.ReadBytes(buf, 4));
  EXPECT_EQ(std::string(buf, 4), "LOGO");
  EXPECT_FALSE(src.SkipBytes(1));
}

TEST(SourceResource, MissingOrEmptyResourcesDoNotOpen) {
  ASSERT_TRUE(CSourceResource::RegisterResource("EMPTY", kTen, 0));
  CSourceResource src;
  ASSERT_TRUE(src.OpenResource("LOGO"));
  for (const char* name : {"EMPTY", "NOT-THERE", "LOG", ""}) {
    EXPECT_FALSE(src.OpenResource(name)) << name;
    EXPECT_EQ(src.Size(), 0u) << name;  // a failed open leaves nothing to read
    char c;
    EXPECT_FALSE(src.ReadBytes(&c, 1)) << name;
  }
  EXPECT_FALSE(src.OpenResource(nullptr));
}

TEST(SourceResource, ALaterRegistrationHidesAnEarlierOne) {
  static const uint8_t kOld[] = {1};
  static const uint8_t kNew[] = {2, 2};
  ASSERT_TRUE(CSourceResource::RegisterResource("SHADOWED", kOld, 1));
  ASSERT_TRUE(CSourceResource::RegisterResource("SHADOWED", kNew, 2));
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(CSourceResource::FindResource("SHADOWED", &data, &size));
  EXPECT_EQ(data, kNew);
  EXPECT_EQ(size, 2u);
}
