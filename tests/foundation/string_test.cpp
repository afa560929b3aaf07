// CQORTString: growth policy, self-referencing operations, comparisons, searches, editing and
// the path helpers.
#include "foundation/QORTString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {
// Copies by length rather than up to the terminator, so zeros inside the text reach the comparison
// and a wrong length shows up as a mismatch.
std::string Str(const CQORTString& s) { return std::string(s.data(), s.length()); }

// The invariant every operation keeps: a non-null buffer, terminated at length, length < capacity.
void ExpectWellFormed(const CQORTString& s) {
  // A failed ASSERT returns from this helper only: it keeps the next line from reading through
  // null, but the calling test goes on.
  ASSERT_NE(s.c_str(), nullptr);
  EXPECT_EQ(s.c_str()[s.length()], '\0');
  // Capacity counts the terminator's byte, hence strictly less: 5 characters need a capacity of at
  // least 6.
  EXPECT_LT(s.length(), s.capacity());
}
}  // namespace

// --- construction and buffers ---------------------------------------------------------------

TEST(QORTString, DefaultAndEmptyTextHaveOneByteBuffer) {
  CQORTString a;
  CQORTString b("");
  // Pointers, because a list of values would hold copies and the checks would then test the copy
  // constructor.
  for (const CQORTString* s : {&a, &b}) {
    EXPECT_EQ(s->length(), 0u);
    EXPECT_EQ(s->capacity(), 1u);
    ASSERT_NE(s->c_str(), nullptr);
    EXPECT_EQ(s->c_str()[0], '\0');
    EXPECT_TRUE(s->empty());
  }
}

TEST(QORTString, ConstructorsTakeCountsPositionsAndCharacters) {
  EXPECT_EQ(Str(CQORTString("abcdef", 3)), "abc");
  EXPECT_EQ(Str(CQORTString("abcdef", CQORTString::npos)), "abcdef");
  const CQORTString src("abcdef");
  // The arguments are position, then count: 3 characters from index 2 are c, d and e.
  EXPECT_EQ(Str(CQORTString(src, 2, 3)), "cde");
  EXPECT_EQ(Str(CQORTString(src, 2)), "cdef");          // npos count: to the end
  EXPECT_EQ(Str(CQORTString(src, 4, 100)), "ef");       // count past the end: to the end
  EXPECT_EQ(Str(CQORTString(src)), "abcdef");           // copy
  EXPECT_EQ(Str(CQORTString('x')), "x");
  EXPECT_EQ(Str(CQORTString(4u, 'z')), "zzzz");
  EXPECT_EQ(CQORTString(src).capacity(), 7u);           // exact fit, not the source's capacity
}

TEST(QORTString, AssignmentKeepsBufferWhileItFitsAndGrowsExactly) {
  CQORTString s("abcde");
  ASSERT_EQ(s.capacity(), 6u);
  // Comparing this address after the next assignment shows that the buffer was reused, which the
  // capacity alone would not prove.
  const char* before = s.c_str();
  s = "vwxyz";  // 5 characters fit in 6 bytes
  EXPECT_EQ(s.c_str(), before);
  EXPECT_EQ(s.capacity(), 6u);
  s = "123456";  // 6 characters need 7 bytes
  EXPECT_EQ(s.capacity(), 7u);
  EXPECT_EQ(Str(s), "123456");
  s = "a";  // shrinking keeps the buffer
  EXPECT_EQ(s.capacity(), 7u);
  EXPECT_EQ(Str(s), "a");
  ExpectWellFormed(s);
}

TEST(QORTString, FillAssignmentReallocatesOnlyWhenTooSmall) {
  CQORTString s("abcde");
  // 3 characters and the terminator need 4 of the 6 bytes, so the buffer stays; the 6 below need
  // 7, so it is replaced.
  s.assign(3u, 'q');
  EXPECT_EQ(Str(s), "qqq");
  EXPECT_EQ(s.capacity(), 6u);
  s.assign(6u, 'r');
  EXPECT_EQ(Str(s), "rrrrrr");
  EXPECT_EQ(s.capacity(), 7u);
  ExpectWellFormed(s);
}

TEST(QORTString, EverySingleAppendGrowsToAnExactFit) {
  CQORTString s;
  for (int i = 0; i < 20; ++i) {
    s.push_back(static_cast<char>('a' + i));
    // There is no spare room after an append, so the next one needs a larger buffer again. Code
    // that builds long text one character at a time should call reserve first. ASSERT ends the
    // loop at the first wrong step.
    ASSERT_EQ(s.capacity(), s.length() + 1) << "after " << i + 1 << " appends";
  }
  EXPECT_EQ(Str(s), "abcdefghijklmnopqrst");
}

TEST(QORTString, SelfReferencingAppendAndAssignUseTheOldBytes) {
  CQORTString s("abc");
  // Source and destination are one object, so the length to add must be taken before it changes: 3
  // + 3 = 6.
  s += s;
  EXPECT_EQ(Str(s), "abcabc");
  // Index 4 of "abcabc" starts "bc". The old buffer has to outlive the copy, or the argument would
  // point into freed memory.
  s.append(s.c_str() + 4);  // a tail of its own buffer, which the growth replaces
  EXPECT_EQ(Str(s), "abcabcbc");
  s.append(s);
  EXPECT_EQ(Str(s), "abcabcbcabcabcbc");
  // Characters 3 to 6 are "abcb" and move to 0 to 3. Index 3 is in both ranges, so a plain memcpy
  // would be undefined here.
  s.assign(s.c_str() + 3, 4);  // overlapping move inside the same buffer
  EXPECT_EQ(Str(s), "abcb");
  s = s;
  EXPECT_EQ(Str(s), "abcb");
  ExpectWellFormed(s);
}

TEST(QORTString, OneCharacterOperationsSetOrAddExactlyOne) {
  CQORTString s("hello");
  s = 'x';
  EXPECT_EQ(Str(s), "x");
  s += 'y';
  EXPECT_EQ(Str(s), "xy");
  s.push_back('z');
  EXPECT_EQ(Str(s), "xyz");
  s.append(2u, '!');
  EXPECT_EQ(Str(s), "xyz!!");
  ExpectWellFormed(s);
}

TEST(QORTString, ConcatenationLeavesOperandsUnchanged) {
  const CQORTString a("foo");
  const CQORTString b("bar");
  EXPECT_EQ(Str(a + b), "foobar");
  EXPECT_EQ(Str(a + "baz"), "foobaz");
  EXPECT_EQ(Str("pre" + a), "prefoo");
  EXPECT_EQ(Str(a + '!'), "foo!");
  EXPECT_EQ(Str('<' + a), "<foo");
  EXPECT_EQ(Str(a), "foo");
  EXPECT_EQ(Str(b), "bar");
}

// --- comparisons ---------------------------------------------------------------------------------

TEST(QORTString, CountedAssignmentKeepsZerosButComparisonsStopAtTheFirst) {
  // The explicit count carries the constructor past the zero; text without a count would end at
  // "ab".
  const CQORTString s("ab\0cd", 5);
  EXPECT_EQ(s.length(), 5u);
  EXPECT_EQ(s[3], 'c');
  EXPECT_EQ(s.compare("ab"), 0);
  // The bytes after the zero differ, yet the strings are equal: == does not prove identical
  // contents or even equal lengths.
  EXPECT_TRUE(s == CQORTString("ab\0xy", 5));
  CQORTString copy(s);
  EXPECT_EQ(copy.length(), 5u);
  // Six bytes, so the terminator after the five characters is compared too.
  EXPECT_EQ(std::memcmp(copy.data(), "ab\0cd", 6), 0);
}

TEST(QORTString, ComparisonsGiveTheSignOfAByteWiseOrder) {
  struct Case { const char* left; const char* right; int sign; };
  // In the \xe9 case the bytes are 233 and 122. Compared as signed char, 233 would become -23 and
  // the sign would flip.
  const Case cases[] = {
      {"abc", "abc", 0}, {"abc", "abd", -1}, {"abd", "abc", 1}, {"ab", "abc", -1},
      {"abc", "ab", 1},  {"", "", 0},        {"", "a", -1},     {"\xe9", "z", 1},  // unsigned bytes
      {"Abc", "abc", -1},
  };
  for (const Case& c : cases) {
    const CQORTString l(c.left);
    const CQORTString r(c.right);
    SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
    // The result is matched with the value itself, so compare must return exactly -1, 0 or 1, not
    // just any negative or positive number.
    EXPECT_EQ(l.compare(c.right), c.sign);
    EXPECT_EQ(l.compare(r), c.sign);
    EXPECT_EQ(l == r, c.sign == 0);
    EXPECT_EQ(l != c.right, c.sign != 0);
    EXPECT_EQ(c.left == r, c.sign == 0);
    EXPECT_EQ(l < r, c.sign < 0);
    EXPECT_EQ(l < c.right, c.sign < 0);
    EXPECT_EQ(c.left < r, c.sign < 0);
  }
}

TEST(QORTString, RangeComparisonUsesOnlyTheRange) {
  const CQORTString s("material_wood");
  EXPECT_EQ(s.compare(0, 8, "material"), 0);
  EXPECT_EQ(s.compare(9, CQORTString::npos, CQORTString("wood")), 0);
  EXPECT_EQ(s.compare(9, 100, "wood"), 0);          // count past the end stops at the end
  EXPECT_EQ(s.compare(9, 4, "woodland", 4), 0);     // counted text
  EXPECT_EQ(s.compare(9, 4, "woodland"), -1);       // the range is shorter
  // "mat" against "mb" is decided at the second character, a before b; length matters only when
  // one text is a prefix of the other.
  EXPECT_EQ(s.compare(0, 3, "mb"), -1);
}

// --- searches --------------------------------------------------------------------------------

TEST(QORTString, FindLastOfCountsTheOffsetBackFromTheLastCharacter) {
  // The offset counts from the back but the expected result is an index from the front, or -1 for
  // no match. The search starts at length - 1 - offset and runs towards index 0: for "a.b.c" and
  // offset 2 that is 5 - 1 - 2 = 2, which passes over the dot at 3 and finds the one at 1.
  struct Case { const char* text; char ch; uint32_t offset; int expected; };
  const Case cases[] = {
      {"skellington.MOX", '.', 0, 11},
      {"skellington", '.', 0, -1},
      {"skellington.MOX", '.', 3, 11},   // starts exactly at the dot
      {"skellington.MOX", '.', 4, -1},   // starts just before it
      {"skellington.MOX", 'X', 0, 14},
      {"skellington.MOX", 's', 14, 0},   // starts at index 0
      {"skellington.MOX", 's', 15, -1},  // offset not below length
      {"skellington.MOX", 's', CQORTString::npos, -1},
      {"", '.', 0, -1},
      {"a.b.c", '.', 0, 3},
      {"a.b.c", '.', 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " offset " + std::to_string(c.offset));
    EXPECT_EQ(CQORTString(c.text).find_last_of(c.ch, c.offset), c.expected);
  }
}

TEST(QORTString, SetSearchesInBothDirections) {
  // Indices for the results below: d is 2, the slash 5, the backslash 9, the dot 14, x 16, t 17,
  // and the last two blanks are 18 and 19.
  const CQORTString s("  dir/sub\\file.ext  ");
  const CQORTString seps("/\\");
  EXPECT_EQ(s.find_first_of("/\\"), 5);
  EXPECT_EQ(s.find_first_of(seps, 6), 9);
  EXPECT_EQ(s.find_first_of("x/", 0, 1), 16);  // counted set: only 'x'
  EXPECT_EQ(s.find_first_of('q'), -1);
  EXPECT_EQ(s.find_first_of('d', 100), -1);
  EXPECT_EQ(s.find_first_not_of(' '), 2);
  EXPECT_EQ(s.find_first_not_of(" d", 0), 3);
  // The set holds every character that occurs in s, so nothing is left to find.
  EXPECT_EQ(s.find_first_not_of(CQORTString(" dir/sub\\fle.xt")), -1);
  EXPECT_EQ(s.find_last_of("/\\"), 9);
  EXPECT_EQ(s.find_last_of(seps, 11), 5);  // starts at index 8
  EXPECT_EQ(s.find_last_of("t/", 0, 1), 17);
  EXPECT_EQ(s.find_last_not_of(' '), 17);
  EXPECT_EQ(s.find_last_not_of(" t", 0), 16);
  // Offset 2 starts at 20 - 1 - 2 = 17, and count 2 limits the set to blank and t. The x at 16
  // therefore ends the search; with x in the set the answer would be 15.
  EXPECT_EQ(s.find_last_not_of(" tx", 2, 2), 16);
  EXPECT_EQ(s.find_last_not_of(CQORTString(" ")), 17);
  EXPECT_EQ(CQORTString("   ").find_last_not_of(' '), -1);
  EXPECT_EQ(s.find_first_of(""), -1);  // an empty set matches nothing
  // An empty set excludes nothing, so the first character already qualifies.
  EXPECT_EQ(s.find_first_not_of(""), 0);
}

// --- editing ---------------------------------------------------------------------------------

TEST(QORTString, EraseRemovesARangeOrTruncates) {
  struct Case { uint32_t pos; uint32_t count; const char* expected; };
  // A count past the end is cut to what remains, and a position at the length (8) or beyond it
  // (20) changes nothing.
  const Case cases[] = {
      {2, 3, "abfgh"}, {0, 1, "bcdefgh"}, {5, CQORTString::npos, "abcde"},
      {5, 100, "abcde"}, {0, CQORTString::npos, ""}, {8, 1, "abcdefgh"}, {20, 1, "abcdefgh"},
      {7, 1, "abcdefg"},
  };
  for (const Case& c : cases) {
    CQORTString s("abcdefgh");
    s.erase(c.pos, c.count);
    EXPECT_EQ(Str(s), c.expected) << "erase(" << c.pos << ", " << c.count << ")";
    ExpectWellFormed(s);
  }
}

TEST(QORTString, ResizeReserveClearAndSwap) {
  CQORTString s("abc");
  s.resize(5, '-');
  EXPECT_EQ(Str(s), "abc--");
  s.resize(2);
  EXPECT_EQ(Str(s), "ab");
  const uint32_t cap = s.capacity();
  // cap - 1 characters and the terminator take exactly cap bytes, so this is the largest request
  // that must not grow the buffer.
  s.reserve(cap - 1);  // below capacity: nothing happens
  EXPECT_EQ(s.capacity(), cap);
  // reserve counts characters, not bytes: 40 plus the terminator gives 41.
  s.reserve(40);
  EXPECT_EQ(s.capacity(), 41u);
  EXPECT_EQ(Str(s), "ab");
  CQORTString t("other");
  // The capacity travels with the text, so t ends up with the 41 bytes reserved for s.
  s.swap(t);
  EXPECT_EQ(Str(s), "other");
  EXPECT_EQ(Str(t), "ab");
  EXPECT_EQ(t.capacity(), 41u);
  // Unlike assigning a shorter text, clear gives up the large buffer, so room reserved earlier is
  // lost.
  t.clear();
  EXPECT_EQ(t.length(), 0u);
  EXPECT_EQ(t.capacity(), 1u);
  ExpectWellFormed(t);
  // This is the largest signed 32-bit value, so every index fits the int that the searches return
  // and -1 stays free for no match.
  EXPECT_EQ(t.max_size(), 0x7FFFFFFFu);
}

TEST(QORTString, CopySubstrAndLowerCase) {
  const CQORTString s("Skellington.MOX");
  char buf[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
  // The arguments are destination, count and position; the result is the number of characters
  // copied, which the caller needs in order to terminate the text.
  EXPECT_EQ(s.copy(buf, 3, 12), 3u);
  EXPECT_EQ(std::string(buf, 4), "MOX#");  // no terminator written
  EXPECT_EQ(s.copy(buf, 8, 13), 2u);       // at most what is there
  EXPECT_EQ(Str(s.substr(0, 11)), "Skellington");
  EXPECT_EQ(Str(s.substr(12)), "MOX");
  EXPECT_EQ(Str(s.substr(15)), "");
  // @ and [ are the direct neighbours of A and Z in ASCII, so a range that is off by one would
  // change them. The byte 0xC4 checks that values above 127 are left alone.
  CQORTString mixed("AbZ@[`az09\xC4");
  EXPECT_EQ(Str(mixed.toLower()), "abz@[`az09\xC4");  // only A to Z change
}

// --- path helpers ------------------------------------------------------------------------------

TEST(QORTString, PathHelpers) {
  struct Case { const char* path; const char* ext; const char* dir; const char* name; };
  // The extension keeps its dot, while the directory drops its separator. Without a separator both
  // directory and name are the whole path, so joining the two does not always restore it. An empty
  // directory can also mean the root, as in "/root.txt".
  const Case cases[] = {
      {"skellington/wood.png", ".png", "skellington", "wood.png"},
      {"a.b/c", ".b/c", "a.b", "c"},  // the extension is simply from the last dot on
      {"noext", "", "noext", "noext"},
      {"dir\\file.tga", ".tga", "dir", "file.tga"},
      {"x/y\\z", "", "x", "y\\z"},   // a '/' wins over a later backslash
      {"/root.txt", ".txt", "", "root.txt"},
      {"trailing/", "", "trailing", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const CQORTString p(c.path);
    EXPECT_EQ(Str(p.FileExtension()), c.ext);
    EXPECT_EQ(Str(p.FileDirectory()), c.dir);
    EXPECT_EQ(Str(p.FileName()), c.name);
    EXPECT_EQ(Str(p), c.path);
  }
}

TEST(QORTString, TrimLeadingBlanks) {
  EXPECT_EQ(Str(CQORTString(" \t name \t").TrimLeadingBlanks()), "name \t");
  EXPECT_EQ(Str(CQORTString("name").TrimLeadingBlanks()), "name");
  // A caller cannot detect a blank line by testing this result for empty.
  EXPECT_EQ(Str(CQORTString(" \t ").TrimLeadingBlanks()), " \t ");  // nothing but blanks: whole
  EXPECT_EQ(Str(CQORTString("\nx").TrimLeadingBlanks()), "\nx");    // only spaces and tabs
}
