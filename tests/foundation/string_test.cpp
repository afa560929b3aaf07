// CQORTString: growth policy, self-referencing operations, comparisons, searches, path helpers.
#include "foundation/QORTString.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(QORTString, DefaultAndEmptyTextHaveOneByteBuffer) {
  CQORTString a;
  CQORTString b("");
  for (const CQORTString* s : {&a, &b}) {
    EXPECT_EQ(s->length(), 0u);
    EXPECT_EQ(s->capacity(), 1u);
    ASSERT_NE(s->c_str(), nullptr);
    EXPECT_EQ(s->c_str()[0], '\0');
    EXPECT_TRUE(s->empty());
  }
}

TEST(QORTString, AppendingToItselfDoublesTheContents) {
  CQORTString s("abc");
  s += s;
  EXPECT_STREQ(s.c_str(), "abcabc");
  EXPECT_EQ(s.length(), 6u);
  s.append(s.c_str() + 4);  // a tail of its own buffer, moved by the reallocation
  EXPECT_STREQ(s.c_str(), "abcabcbc");
}

TEST(QORTString, FindLastOfDot) {
  EXPECT_EQ(CQORTString("skellington.MOX").find_last_of('.', 0), 11);
  EXPECT_EQ(CQORTString("skellington").find_last_of('.', 0), -1);
}
