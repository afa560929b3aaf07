// CQORTString: buffer management (exact-fit growth), comparisons, searches and path helpers.
#include "foundation/QORTString.h"

#include <cstdio>   // fputs: the message before aborting on exhausted memory
#include <cstdlib>  // malloc, realloc, free, abort
#include <cstring>  // memmove, memcpy, memset, memchr, strlen

namespace {

// The program never recovers from exhausted memory: stop with a message instead of writing
// through a null pointer.
char* AllocOrDie(uint32_t bytes) {
  // malloc(0) may return null, which would be mistaken for exhausted memory.
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) {
    std::fputs("CQORTString: out of memory\n", stderr);
    std::abort();
  }
  return static_cast<char*>(p);
}

// Null reads as empty text, so the overloads that measure their argument here accept a null
// pointer.
uint32_t TextLength(const char* text) {
  return text == nullptr ? 0 : static_cast<uint32_t>(std::strlen(text));
}

// strcmp over two bounded ranges: the end of a range reads as a zero byte, and the comparison
// stops at the first zero on either side.
int CompareBounded(const char* a, uint32_t aCount, const char* b, uint32_t bCount) {
  for (uint32_t i = 0;; ++i) {
    // Bytes are compared as unsigned, so those from 0x80 up sort after ASCII. For "ab" against
    // "abc" the first two bytes match, then index 2 gives 0 against 'c' and the result is -1.
    const unsigned char ca = i < aCount ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char cb = i < bCount ? static_cast<unsigned char>(b[i]) : 0;
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

bool InSet(const char* set, uint32_t setCount, char ch) {
  // memchr works on a counted range, so a zero byte can be a member of the set. Testing the count
  // first lets a null set with count 0 pass as an empty set.
  return setCount != 0 && std::memchr(set, ch, setCount) != nullptr;
}

}  // namespace

const CQORTString::size_type CQORTString::npos;

// --- construction -------------------------------------------------------------------------------

CQORTString::CQORTString() : m_data(AllocOrDie(1)), m_length(0), m_capacity(1) {
  // Even an empty string owns one byte for its terminator, so m_data is never null. m_capacity
  // counts the terminator too, which gives the rule the editing methods rely on: m_length is
  // always less than m_capacity.
  m_data[0] = '\0';
}

CQORTString::CQORTString(const char* text, size_type count)
    : m_data(AllocOrDie(1)), m_length(0), m_capacity(1) {
  // AssignBytes reads m_capacity and may free m_data, so the members must already form a valid
  // empty string before it runs.
  m_data[0] = '\0';
  AssignBytes(text, count == npos ? TextLength(text) : count);
}

CQORTString::CQORTString(const CQORTString& other, size_type pos, size_type count)
    : m_data(AllocOrDie(1)), m_length(0), m_capacity(1) {
  m_data[0] = '\0';
  // Out-of-range values are clamped, not reported. From "hello" with pos 3 and count 10, left is 2
  // and the copy is "lo"; a pos of 9 becomes 5 and gives an empty string.
  if (pos > other.m_length) pos = other.m_length;
  const size_type left = other.m_length - pos;
  AssignBytes(other.m_data + pos, count > left ? left : count);
}

CQORTString::CQORTString(char ch) : m_data(AllocOrDie(2)), m_length(1), m_capacity(2) {
  // The length is 1 whatever ch is, so a zero character is stored as content and counted.
  m_data[0] = ch;
  m_data[1] = '\0';
}

CQORTString::CQORTString(size_type count, char ch)
    : m_data(AllocOrDie(1)), m_length(0), m_capacity(1) {
  m_data[0] = '\0';
  assign(count, ch);
}

CQORTString::~CQORTString() { std::free(m_data); }

// --- the two growth primitives ----------------------------------------------------------------

void CQORTString::AssignBytes(const char* src, size_type n) {
  char* old = nullptr;
  char* dest = m_data;
  // Equality also forces growth because the terminator needs a byte: with capacity 4, a text of 3
  // fits in place, while a text of 4 gets a new buffer of 5. A shorter text keeps the larger
  // buffer.
  if (n >= m_capacity) {
    dest = AllocOrDie(n + 1);
    old = m_data;
    m_capacity = n + 1;
  }
  if (n != 0) std::memmove(dest, src, n);  // src may lie inside the current buffer
  dest[n] = '\0';
  m_data = dest;
  m_length = n;
  std::free(old);  // only now: src may have pointed into it
}

void CQORTString::AppendBytes(const char* src, size_type n) {
  // Includes the terminator: length 3 plus 2 new bytes needs 6. The buffer grows to exactly that
  // size, with no slack for the next append.
  const size_type needed = m_length + n + 1;
  char* old = nullptr;
  char* dest = m_data;
  if (m_capacity < needed) {
    dest = AllocOrDie(needed);
    std::memcpy(dest, m_data, m_length);
    dest[needed - 1] = '\0';
    // The old buffer stays alive until the new bytes are copied, since appending a string to
    // itself makes src point into it.
    old = m_data;
    m_capacity = needed;
  }
  if (n != 0) std::memmove(dest + m_length, src, n);  // src may be this string's own bytes
  m_length += n;
  dest[m_length] = '\0';
  m_data = dest;
  std::free(old);
}

// --- assignment ---------------------------------------------------------------------------------

CQORTString& CQORTString::assign(const char* text, size_type count) {
  AssignBytes(text, count == npos ? TextLength(text) : count);
  return *this;
}

CQORTString& CQORTString::assign(const char* text) {
  AssignBytes(text, TextLength(text));
  return *this;
}

CQORTString& CQORTString::assign(const CQORTString& other) {
  AssignBytes(other.m_data, other.m_length);
  return *this;
}

CQORTString& CQORTString::assign(size_type count, char ch) {
  if (count >= m_capacity) {
    // Nothing of the old text is needed here, because the fill character was passed by value. The
    // buffer can therefore be freed before the new one is allocated, unlike in AssignBytes.
    std::free(m_data);
    m_data = AllocOrDie(count + 1);
    m_capacity = count + 1;
  }
  std::memset(m_data, ch, count);
  m_data[count] = '\0';
  m_length = count;
  return *this;
}

// Self-assignment is harmless: the length is below the capacity, so AssignBytes stays in the same
// buffer and moves the bytes onto themselves.
CQORTString& CQORTString::operator=(const CQORTString& other) { return assign(other); }
CQORTString& CQORTString::operator=(const char* text) { return assign(text); }
CQORTString& CQORTString::operator=(char ch) { return assign(1, ch); }

// --- appending ----------------------------------------------------------------------------------

CQORTString& CQORTString::append(const char* text, size_type count) {
  AppendBytes(text, count == npos ? TextLength(text) : count);
  return *this;
}

CQORTString& CQORTString::append(const char* text) {
  AppendBytes(text, TextLength(text));
  return *this;
}

CQORTString& CQORTString::append(const CQORTString& other) {
  AppendBytes(other.m_data, other.m_length);
  return *this;
}

CQORTString& CQORTString::append(size_type count, char ch) {
  // Growth is exact here as well, so adding single characters to a full string allocates and
  // copies on each call. Calling reserve first avoids that when the final length is known.
  const size_type needed = m_length + count + 1;
  if (m_capacity < needed) {
    char* grown = AllocOrDie(needed);
    std::memcpy(grown, m_data, m_length);
    std::free(m_data);
    m_data = grown;
    m_capacity = needed;
  }
  std::memset(m_data + m_length, ch, count);
  m_length += count;
  m_data[m_length] = '\0';
  return *this;
}

CQORTString& CQORTString::operator+=(const CQORTString& other) { return append(other); }
CQORTString& CQORTString::operator+=(const char* text) { return append(text); }
CQORTString& CQORTString::operator+=(char ch) { return append(1, ch); }
void CQORTString::push_back(char ch) { append(1, ch); }

// --- comparison ---------------------------------------------------------------------------------

int CQORTString::CompareRange(size_type pos, size_type count, const char* text,
                              size_type textCount) const {
  // A start past the end is compared as empty text, and count is cut to what is left. On "hello",
  // pos 1 and count 3 select "ell".
  if (pos > m_length) pos = m_length;
  const size_type left = m_length - pos;
  return CompareBounded(m_data + pos, count > left ? left : count, text, textCount);
}

int CQORTString::compare(const CQORTString& other) const {
  return CompareBounded(m_data, m_length, other.m_data, other.m_length);
}

int CQORTString::compare(const char* text) const {
  return CompareBounded(m_data, m_length, text, TextLength(text));
}

int CQORTString::compare(size_type pos, size_type count, const CQORTString& other) const {
  return CompareRange(pos, count, other.m_data, other.m_length);
}

int CQORTString::compare(size_type pos, size_type count, const char* text) const {
  return CompareRange(pos, count, text, TextLength(text));
}

int CQORTString::compare(size_type pos, size_type count, const char* text,
                         size_type textCount) const {
  return CompareRange(pos, count, text, textCount);
}

// --- editing ------------------------------------------------------------------------------------

CQORTString::size_type CQORTString::copy(char* dest, size_type count, size_type pos) const {
  if (pos > m_length) pos = m_length;
  const size_type left = m_length - pos;
  const size_type n = count > left ? left : count;
  // No terminator is written. The caller has to use the returned count, which may be less than the
  // count asked for.
  if (n != 0) std::memcpy(dest, m_data + pos, n);
  return n;
}

CQORTString& CQORTString::erase(size_type pos, size_type count) {
  if (pos >= m_length) return *this;
  // Comparing count with the remainder avoids pos + count, which could wrap for large counts.
  if (count == npos || count >= m_length - pos) {
    m_length = pos;  // the range reaches the end: truncate
  } else {
    // Closes the gap by moving the tail down; the ranges may overlap, hence memmove. Erasing 2 at
    // pos 1 from "abcdef" moves 6 - 1 - 2 = 3 bytes, "def", to index 1 and leaves "adef".
    std::memmove(m_data + pos, m_data + pos + count, m_length - pos - count);
    m_length -= count;
  }
  m_data[m_length] = '\0';
  return *this;
}

void CQORTString::resize(size_type count, char ch) {
  // Shrinking only moves the terminator; the buffer and its capacity stay.
  if (count <= m_length) {
    m_length = count;
    m_data[m_length] = '\0';
  } else {
    append(count - m_length, ch);
  }
}

void CQORTString::reserve(size_type count) {
  // Never shrinks. As m_capacity includes the terminator, a capacity of 11 already satisfies a
  // request for 10.
  if (count < m_capacity) return;
  // realloc carries the old bytes over, terminator included, so the text and m_length stay valid.
  void* grown = std::realloc(m_data, static_cast<size_t>(count) + 1);
  if (grown == nullptr) {
    std::fputs("CQORTString: out of memory\n", stderr);
    std::abort();
  }
  m_data = static_cast<char*>(grown);
  m_capacity = count + 1;
}

void CQORTString::swap(CQORTString& other) {
  // Exchanges the three fields without allocating or copying text, so pointers into either buffer
  // stay valid but now belong to the other string.
  char* d = m_data;
  m_data = other.m_data;
  other.m_data = d;
  const size_type l = m_length;
  m_length = other.m_length;
  other.m_length = l;
  const size_type c = m_capacity;
  m_capacity = other.m_capacity;
  other.m_capacity = c;
}

void CQORTString::clear() {
  // Gives the buffer back and starts again with one byte, so space gained through reserve is lost.
  // Resizing to zero empties the string but keeps the space.
  char* fresh = AllocOrDie(1);
  fresh[0] = '\0';
  std::free(m_data);
  m_data = fresh;
  m_length = 0;
  m_capacity = 1;
}

CQORTString& CQORTString::toLower() {
  for (size_type i = 0; i < m_length; ++i) {
    // Only the ASCII letters A to Z change, whatever the locale; other bytes, including those of
    // multi-byte characters, stay as they are.
    if (m_data[i] >= 'A' && m_data[i] <= 'Z') m_data[i] = static_cast<char>(m_data[i] - 'A' + 'a');
  }
  return *this;
}

CQORTString CQORTString::substr(size_type pos, size_type count) const {
  return CQORTString(*this, pos, count);
}

// --- searches -----------------------------------------------------------------------------------

int CQORTString::SearchForward(const char* set, size_type setCount, size_type pos,
                               bool match) const {
  for (size_type i = pos; i < m_length; ++i) {
    // One loop serves both families: match true stops at the first byte in the set, false at the
    // first byte outside it. With an empty set, true finds nothing and false stops at pos itself,
    // if pos is inside the string.
    if (InSet(set, setCount, m_data[i]) == match) return static_cast<int>(i);
  }
  return -1;
}

int CQORTString::SearchBackward(const char* set, size_type setCount, size_type offset,
                                bool match) const {
  // offset is the number of characters to leave out at the end, not an index as in std::string. In
  // "a/b/c" a search for '/' with offset 0 gives 3; with offset 2 it begins at index 2 and gives
  // 1.
  if (offset >= m_length) return -1;
  // The test comes before the decrement, so index 0 is still examined and the unsigned counter
  // ends the loop without being used after it wraps.
  for (size_type i = m_length - offset; i-- > 0;) {
    if (InSet(set, setCount, m_data[i]) == match) return static_cast<int>(i);
  }
  return -1;
}

int CQORTString::find_first_of(char ch, size_type pos) const {
  // The parameter itself serves as a one-byte set, so no terminated text is needed and a zero
  // character can be searched for.
  return SearchForward(&ch, 1, pos, true);
}
int CQORTString::find_first_of(const char* set, size_type pos) const {
  return SearchForward(set, TextLength(set), pos, true);
}
int CQORTString::find_first_of(const char* set, size_type pos, size_type setCount) const {
  // The set is taken by its count, so it may hold zero bytes and needs no terminator. Note that
  // pos comes before setCount.
  return SearchForward(set, setCount, pos, true);
}
int CQORTString::find_first_of(const CQORTString& set, size_type pos) const {
  return SearchForward(set.m_data, set.m_length, pos, true);
}
int CQORTString::find_first_not_of(char ch, size_type pos) const {
  return SearchForward(&ch, 1, pos, false);
}
int CQORTString::find_first_not_of(const char* set, size_type pos) const {
  return SearchForward(set, TextLength(set), pos, false);
}
int CQORTString::find_first_not_of(const char* set, size_type pos, size_type setCount) const {
  return SearchForward(set, setCount, pos, false);
}
int CQORTString::find_first_not_of(const CQORTString& set, size_type pos) const {
  return SearchForward(set.m_data, set.m_length, pos, false);
}
int CQORTString::find_last_of(char ch, size_type offset) const {
  return SearchBackward(&ch, 1, offset, true);
}
int CQORTString::find_last_of(const char* set, size_type offset) const {
  return SearchBackward(set, TextLength(set), offset, true);
}
int CQORTString::find_last_of(const char* set, size_type offset, size_type setCount) const {
  return SearchBackward(set, setCount, offset, true);
}
int CQORTString::find_last_of(const CQORTString& set, size_type offset) const {
  return SearchBackward(set.m_data, set.m_length, offset, true);
}
int CQORTString::find_last_not_of(char ch, size_type offset) const {
  return SearchBackward(&ch, 1, offset, false);
}
int CQORTString::find_last_not_of(const char* set, size_type offset) const {
  return SearchBackward(set, TextLength(set), offset, false);
}
int CQORTString::find_last_not_of(const char* set, size_type offset, size_type setCount) const {
  return SearchBackward(set, setCount, offset, false);
}
int CQORTString::find_last_not_of(const CQORTString& set, size_type offset) const {
  return SearchBackward(set.m_data, set.m_length, offset, false);
}

// --- path helpers -------------------------------------------------------------------------------

CQORTString CQORTString::FileExtension() const {
  // The dot is kept in the result: "a.tar.gz" gives ".gz".
  const int dot = find_last_of('.');
  return dot < 0 ? CQORTString() : substr(static_cast<size_type>(dot));
}

namespace {
// The last '/' or, when there is none, the last backslash; -1 when neither occurs.
int LastSeparator(const CQORTString& s) {
  const int slash = s.find_last_of('/');
  return slash >= 0 ? slash : s.find_last_of('\\');
}
}  // namespace

CQORTString CQORTString::FileDirectory() const {
  const int sep = LastSeparator(*this);
  // The separator itself is dropped: "a/b/c.txt" gives "a/b", and "/x" gives an empty string.
  return sep < 0 ? CQORTString(*this) : substr(0, static_cast<size_type>(sep));
}

CQORTString CQORTString::FileName() const {
  const int sep = LastSeparator(*this);
  // A backslash separates only when there is no '/' at all. A separator at the very end gives an
  // empty name, because substr accepts a start equal to the length.
  return sep < 0 ? CQORTString(*this) : substr(static_cast<size_type>(sep) + 1);
}

CQORTString CQORTString::TrimLeadingBlanks() const {
  const int first = find_first_not_of(" \t");
  return first < 0 ? CQORTString(*this) : substr(static_cast<size_type>(first));
}

// --- free operators -----------------------------------------------------------------------------

CQORTString operator+(const CQORTString& left, const CQORTString& right) {
  CQORTString result(left);
  result.append(right);
  return result;
}

CQORTString operator+(const CQORTString& left, const char* right) {
  CQORTString result(left);
  result.append(right);
  return result;
}

CQORTString operator+(const CQORTString& left, char right) {
  CQORTString result(left);
  result.push_back(right);
  return result;
}

CQORTString operator+(const char* left, const CQORTString& right) {
  CQORTString result(left);
  result.append(right);
  return result;
}

CQORTString operator+(char left, const CQORTString& right) {
  CQORTString result(left);
  result.append(right);
  return result;
}

// Equality rests on compare, which stops at a zero byte, so two strings that differ only after an
// embedded zero are equal.
bool operator==(const CQORTString& l, const CQORTString& r) { return l.compare(r) == 0; }
bool operator==(const CQORTString& l, const char* r) { return l.compare(r) == 0; }
bool operator==(const char* l, const CQORTString& r) { return r.compare(l) == 0; }
bool operator!=(const CQORTString& l, const CQORTString& r) { return l.compare(r) != 0; }
bool operator!=(const CQORTString& l, const char* r) { return l.compare(r) != 0; }
bool operator!=(const char* l, const CQORTString& r) { return r.compare(l) != 0; }
bool operator<(const CQORTString& l, const CQORTString& r) { return l.compare(r) < 0; }
bool operator<(const CQORTString& l, const char* r) { return l.compare(r) < 0; }
// The operands are swapped because compare is a member of the string on the right, so the sign is
// reversed: l < r holds when r compares greater than l.
bool operator<(const char* l, const CQORTString& r) { return r.compare(l) > 0; }
