// CQORTResourceFile: the read path, loading whole files, the memory file registry and the
// toolkit's debug print.
#include "foundation/QORTResourceFile.h"

#include <climits>  // LONG_MAX
#include <cstdio>   // fopen, fseek, ftell, fread, vsnprintf, fputs
#include <cstdlib>  // malloc, free
#include <cstring>  // memcpy, strcmp, strlen

namespace {

// --- process-wide state --------------------------------------------------------------------

CQORTString& ReadPath() {
  static CQORTString path;  // empty at start, destroyed at process exit
  return path;
}

struct MemoryFile {
  char* name;
  const uint8_t* data;
  uint32_t size;
  bool owned;  // name and data were copied and are freed with the registry
};

// Grows by kGrowBy entries at a time; owned entries are freed at process exit.
struct MemoryFileRegistry {
  static const uint32_t kGrowBy = 10;
  MemoryFile* entries = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;

  ~MemoryFileRegistry() {
    for (uint32_t i = 0; i < count; ++i) {
      if (entries[i].owned) {
        std::free(entries[i].name);
        std::free(const_cast<uint8_t*>(entries[i].data));
      }
    }
    std::free(entries);
  }
};

MemoryFileRegistry& Registry() {
  static MemoryFileRegistry registry;
  return registry;
}

// Reads the whole file at path into a malloc'ed buffer of size + 1 bytes whose last byte is
// zero. False (nothing allocated) when it cannot be opened, is too large for a 32-bit size,
// or does not deliver exactly the bytes its size promised.
bool ReadWholeFile(const char* path, uint8_t** dataOut, uint32_t* sizeOut) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  bool ok = false;
  uint8_t* buffer = nullptr;
  long end = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) end = std::ftell(f);
  // The buffer holds size + 1 bytes, so the largest size is one below the 32-bit limit.
  if (end >= 0 && static_cast<unsigned long>(end) < 0xFFFFFFFFul && std::fseek(f, 0, SEEK_SET) == 0) {
    const uint32_t size = static_cast<uint32_t>(end);
    buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size) + 1));
    if (buffer != nullptr) {
      buffer[size] = 0;
      if (std::fread(buffer, 1, size, f) == size) {
        *dataOut = buffer;
        *sizeOut = size;
        ok = true;
      } else {
        std::free(buffer);
      }
    }
  }
  std::fclose(f);
  return ok;
}

}  // namespace

// --- read path ------------------------------------------------------------------------------------

void CQORTResourceFile::SetReadPath(const char* path) {
  ReadPath().assign(path == nullptr ? "" : path);
}

CQORTString CQORTResourceFile::GetReadPath() { return ReadPath(); }

// --- memory file registry ---------------------------------------------------------------------------

bool CQORTResourceFile::RegisterMemoryFile(const char* name, const void* data, uint32_t size,
                                           bool copy) {
  if (name == nullptr) return false;
  MemoryFileRegistry& reg = Registry();
  if (reg.count == reg.capacity) {
    if (reg.capacity > 0xFFFFFFFFu - MemoryFileRegistry::kGrowBy) return false;
    const uint32_t grown = reg.capacity + MemoryFileRegistry::kGrowBy;
    MemoryFile* entries = static_cast<MemoryFile*>(std::malloc(sizeof(MemoryFile) * grown));
    if (entries == nullptr) return false;
    if (reg.count != 0) std::memcpy(entries, reg.entries, sizeof(MemoryFile) * reg.count);
    std::free(reg.entries);
    reg.entries = entries;
    reg.capacity = grown;
  }
  MemoryFile entry;
  entry.size = size;
  entry.owned = copy;
  if (copy) {
    const size_t nameBytes = std::strlen(name) + 1;
    entry.name = static_cast<char*>(std::malloc(nameBytes));
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (entry.name == nullptr || bytes == nullptr) {
      std::free(entry.name);
      std::free(bytes);
      return false;
    }
    std::memcpy(entry.name, name, nameBytes);
    if (size != 0) std::memcpy(bytes, data, size);
    entry.data = bytes;
  } else {
    entry.name = const_cast<char*>(name);  // the caller's; never written or freed
    entry.data = static_cast<const uint8_t*>(data);
  }
  reg.entries[reg.count++] = entry;
  return true;
}

bool CQORTResourceFile::LookupMemoryFile(const char* name, const uint8_t** data, uint32_t* size) {
  if (name == nullptr) return false;
  const MemoryFileRegistry& reg = Registry();
  for (uint32_t i = 0; i < reg.count; ++i) {
    if (std::strcmp(reg.entries[i].name, name) == 0) {
      if (data != nullptr) *data = reg.entries[i].data;
      if (size != nullptr) *size = reg.entries[i].size;
      return true;
    }
  }
  return false;
}

uint32_t CQORTResourceFile::MemoryFileCount() { return Registry().count; }

const char* CQORTResourceFile::MemoryFileName(uint32_t index) {
  const MemoryFileRegistry& reg = Registry();
  return index < reg.count ? reg.entries[index].name : nullptr;
}

// --- one file -------------------------------------------------------------------------------------

CQORTResourceFile::CQORTResourceFile(const char* fileName)
    : m_open(false), m_memoryBacked(false), m_size(0), m_data(nullptr) {
  if (fileName == nullptr) return;
  const CQORTString fullPath = ReadPath() + fileName;
  if (ReadWholeFile(fullPath.c_str(), &m_data, &m_size)) {
    m_open = true;
    return;
  }
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  if (LookupMemoryFile(fileName, &data, &size)) {
    m_data = const_cast<uint8_t*>(data);  // borrowed: never written or freed
    m_size = size;
    m_open = true;
    m_memoryBacked = true;
  }
}

CQORTResourceFile::CQORTResourceFile(const void* data, uint32_t size)
    : m_open(true),
      m_memoryBacked(true),
      m_size(size),
      m_data(static_cast<uint8_t*>(const_cast<void*>(data))) {}

CQORTResourceFile::~CQORTResourceFile() { Close(); }

void CQORTResourceFile::Close() {
  if (m_open && !m_memoryBacked) std::free(m_data);
  m_open = false;
  m_memoryBacked = false;
  m_size = 0;
  m_data = nullptr;
}

// --- debug print ------------------------------------------------------------------------------------

void QORTDebugPrintV(const char* format, va_list args) {
  if (format == nullptr) return;
  char line[1024];
  // vsnprintf cuts longer output to sizeof(line) - 1 characters and terminates it.
  if (std::vsnprintf(line, sizeof(line), format, args) < 0) return;
  std::fputs(line, stderr);
}

void QORTDebugPrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  QORTDebugPrintV(format, args);
  va_end(args);
}
