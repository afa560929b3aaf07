// CQORTString: the toolkit's own byte string.
//
// Purpose: build file paths (read path + file name), hold names of materials and nodes,
// compare them and change a file name's extension.
//
// Use: a small value type over a malloc'ed buffer that is always zero-terminated.
//     CQORTString path = CQORTString("data/") + "scene.MOX";
//     int dot = path.find_last_of('.');          // index, or -1 when there is none
//     if (path.compare("data/scene.MOX") == 0) ...
//
// Growth is exact-fit: no operation reserves spare room, so k single-character appends
// reallocate k times. Appending or assigning a string to itself (s += s, s = s.c_str() + 1)
// is safe: the old buffer is freed only after the copy.
//
// Positions, counts and search results are 32-bit. npos (all ones) means "to the end" as a
// count. Searches return an int: the index, or -1 when nothing is found.
//
// What it does not do: it throws nothing and checks no positions for operator[]; allocation
// failure aborts the process (the program never recovers from it). Comparisons are byte-wise
// like strcmp and stop at the first zero byte, even though counted assignment can store
// embedded zeros. It knows nothing about character encodings; toLower touches only A to Z.
// Positions past the end given to the range operations (substr, erase, copy, compare of a
// range, the searches) are clamped to the end rather than read past it.
#ifndef FOUNDATION_QORTSTRING_H
#define FOUNDATION_QORTSTRING_H

#include <cstdint>

class CQORTString {
public:
  typedef uint32_t size_type;
  static const size_type npos = 0xFFFFFFFFu;

  // --- construction --------------------------------------------------------------------
  CQORTString();                                          // empty, capacity 1
  CQORTString(const char* text, size_type count = npos);  // count npos: the text's length
  CQORTString(const CQORTString& other, size_type pos = 0, size_type count = npos);
  explicit CQORTString(char ch);                          // one character
  CQORTString(size_type count, char ch);                  // count copies of ch
  virtual ~CQORTString();

  // --- assignment ----------------------------------------------------------------------
  CQORTString& assign(const char* text, size_type count);  // count bytes, zeros included
  CQORTString& assign(const char* text);
  CQORTString& assign(const CQORTString& other);
  CQORTString& assign(size_type count, char ch);
  CQORTString& operator=(const CQORTString& other);
  CQORTString& operator=(const char* text);
  CQORTString& operator=(char ch);

  // --- appending -----------------------------------------------------------------------
  CQORTString& append(const char* text, size_type count);
  CQORTString& append(const char* text);
  CQORTString& append(const CQORTString& other);
  CQORTString& append(size_type count, char ch);
  CQORTString& operator+=(const CQORTString& other);
  CQORTString& operator+=(const char* text);
  CQORTString& operator+=(char ch);
  void push_back(char ch);

  // --- access --------------------------------------------------------------------------
  const char* c_str() const { return m_data; }
  const char* data() const { return m_data; }
  size_type length() const { return m_length; }
  size_type size() const { return m_length; }
  size_type capacity() const { return m_capacity; }  // bytes allocated, terminator included
  size_type max_size() const { return 0x7FFFFFFFu; }
  bool empty() const { return m_length == 0; }
  char& operator[](size_type pos) { return m_data[pos]; }              // no bounds test
  const char& operator[](size_type pos) const { return m_data[pos]; }  // no bounds test

  // --- comparison: -1, 0 or 1, byte-wise as strcmp ----------------------------------------
  int compare(const CQORTString& other) const;
  int compare(const char* text) const;
  int compare(size_type pos, size_type count, const CQORTString& other) const;
  int compare(size_type pos, size_type count, const char* text) const;
  int compare(size_type pos, size_type count, const char* text, size_type textCount) const;

  // --- editing -------------------------------------------------------------------------
  size_type copy(char* dest, size_type count, size_type pos = 0) const;  // no terminator
  CQORTString& erase(size_type pos = 0, size_type count = npos);
  void resize(size_type count, char ch = '\0');
  void reserve(size_type count);  // grows to count + 1 bytes when count >= capacity
  void swap(CQORTString& other);
  void clear();                   // a fresh one-byte buffer
  CQORTString& toLower();         // A to Z become a to z, in place
  CQORTString substr(size_type pos = 0, size_type count = npos) const;

  // --- searches: index or -1 -------------------------------------------------------------
  // Forward searches start at pos. Backward searches start at index length - 1 - offset,
  // so offset 0 starts at the last character.
  int find_first_of(char ch, size_type pos = 0) const;
  int find_first_of(const char* set, size_type pos = 0) const;
  int find_first_of(const char* set, size_type pos, size_type setCount) const;
  int find_first_of(const CQORTString& set, size_type pos = 0) const;
  int find_first_not_of(char ch, size_type pos = 0) const;
  int find_first_not_of(const char* set, size_type pos = 0) const;
  int find_first_not_of(const char* set, size_type pos, size_type setCount) const;
  int find_first_not_of(const CQORTString& set, size_type pos = 0) const;
  int find_last_of(char ch, size_type offset = 0) const;
  int find_last_of(const char* set, size_type offset = 0) const;
  int find_last_of(const char* set, size_type offset, size_type setCount) const;
  int find_last_of(const CQORTString& set, size_type offset = 0) const;
  int find_last_not_of(char ch, size_type offset = 0) const;
  int find_last_not_of(const char* set, size_type offset = 0) const;
  int find_last_not_of(const char* set, size_type offset, size_type setCount) const;
  int find_last_not_of(const CQORTString& set, size_type offset = 0) const;

  // --- path helpers (new strings) --------------------------------------------------------
  CQORTString FileExtension() const;  // from the last '.' on ("" when there is none)
  CQORTString FileDirectory() const;  // before the last '/' (else '\\'); whole when none
  CQORTString FileName() const;       // after the last '/' (else '\\'); whole when none
  CQORTString TrimLeadingBlanks() const;  // without leading spaces and tabs; all blanks: whole

private:
  void AssignBytes(const char* src, size_type n);
  void AppendBytes(const char* src, size_type n);
  int SearchForward(const char* set, size_type setCount, size_type pos, bool match) const;
  int SearchBackward(const char* set, size_type setCount, size_type offset, bool match) const;
  int CompareRange(size_type pos, size_type count, const char* text, size_type textCount) const;

  char* m_data;          // owned, malloc'ed, always zero-terminated
  size_type m_length;    // characters, terminator not counted
  size_type m_capacity;  // bytes allocated, terminator included
};

CQORTString operator+(const CQORTString& left, const CQORTString& right);
CQORTString operator+(const CQORTString& left, const char* right);
CQORTString operator+(const CQORTString& left, char right);
CQORTString operator+(const char* left, const CQORTString& right);
CQORTString operator+(char left, const CQORTString& right);

bool operator==(const CQORTString& left, const CQORTString& right);
bool operator==(const CQORTString& left, const char* right);
bool operator==(const char* left, const CQORTString& right);
bool operator!=(const CQORTString& left, const CQORTString& right);
bool operator!=(const CQORTString& left, const char* right);
bool operator!=(const char* left, const CQORTString& right);
bool operator<(const CQORTString& left, const CQORTString& right);
bool operator<(const CQORTString& left, const char* right);
bool operator<(const char* left, const CQORTString& right);

#endif  // FOUNDATION_QORTSTRING_H
