// CQORTResourceFile: a data file read whole into memory through the process-wide read path,
// with files registered in memory as the fallback; and QORTDebugPrint, the toolkit's debug
// print.
//
// Use:
//     CQORTResourceFile::SetReadPath("/opt/demo/skellington/");   // ends with a separator
//     CQORTResourceFile file("skellington.aug");                  // opens read path + name
//     if (!file.IsLoaded()) { ...report in the caller's own words... }
//     Parse(file.Text(), file.ByteSize());                        // Text() is zero-terminated
//
// A file read from disk is followed in memory by one extra zero byte, so text files can be
// used as C strings. When the disk has no such file (or it cannot be read whole), the plain
// name, without the read path, is looked up among the memory files registered with
// RegisterMemoryFile; such a file is "borrowed": Close never frees its bytes.
//
// What it does not do: it reports no reason for a failure (the caller tests IsLoaded), does
// not search more than one folder, does not normalise or check names (every name, even an
// absolute one, is appended to the read path unchanged), and is not thread-safe: the read path
// and the registry are process-wide and meant for the program's one thread. Files of 4 GiB
// or more do not load.
#ifndef FOUNDATION_QORTRESOURCEFILE_H
#define FOUNDATION_QORTRESOURCEFILE_H

#include <cstdarg>
#include <cstdint>

#include "foundation/QORTString.h"

class CQORTResourceFile {
public:
  // --- the process-wide read path: empty at start -------------------------------------------
  static void SetReadPath(const char* path);  // null sets it empty
  static CQORTString GetReadPath();           // a copy

  // --- the memory file registry ---------------------------------------------------------------
  // With copy set the name and the bytes are duplicated and owned by the registry (freed at
  // process exit); otherwise the caller's pointers are kept and must outlive the registry.
  // Returns false when an allocation fails (the registry is then unchanged).
  static bool RegisterMemoryFile(const char* name, const void* data, uint32_t size, bool copy);
  // The first entry whose name equals the argument byte for byte; false when there is none.
  static bool LookupMemoryFile(const char* name, const uint8_t** data, uint32_t* size);
  static uint32_t MemoryFileCount();
  static const char* MemoryFileName(uint32_t index);  // null for index >= count

  // --- one file -------------------------------------------------------------------------------
  explicit CQORTResourceFile(const char* fileName);    // read path + name, else the registry
  CQORTResourceFile(const void* data, uint32_t size);  // borrowed at once; bytes not copied
  virtual ~CQORTResourceFile();                        // closes
  CQORTResourceFile(const CQORTResourceFile&) = delete;
  CQORTResourceFile& operator=(const CQORTResourceFile&) = delete;

  void Close();  // frees the bytes unless borrowed; then empty and not loaded

  bool IsLoaded() const { return m_open; }
  bool IsBorrowed() const { return m_memoryBacked; }
  uint32_t ByteSize() const { return m_size; }
  const uint8_t* Bytes() const { return m_data; }
  // The same bytes as characters. Zero-terminated for files read from disk; a borrowed
  // buffer is whatever its owner gave.
  const char* Text() const { return reinterpret_cast<const char*>(m_data); }

private:
  bool m_open;
  bool m_memoryBacked;
  uint32_t m_size;
  uint8_t* m_data;
};

// Formats printf-style into a 1024-byte buffer (longer text is cut to 1023 characters) and
// writes it unchanged to the debug output (standard error): no prefix, no newline added.
void QORTDebugPrint(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void QORTDebugPrintV(const char* format, va_list args);

#endif  // FOUNDATION_QORTRESOURCEFILE_H
