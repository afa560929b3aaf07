// Byte sources over a loaded file, a caller's buffer or a named resource of the program.
#include "foundation/QORTSource.h"

#include <cstdlib>  // malloc, free
#include <cstring>  // memcpy, strcmp, strlen

#include "foundation/QORTResourceFile.h"

// Serves bytes in order from two kinds of source: a file or caller's buffer held through a
// CQORTResourceFile, and a named resource found in a process-wide table. Both keep a position that
// opening resets to zero and that reads and skips move forward. A request for more bytes than are
// left fails as a whole and leaves the position where it was. A resource has to be registered
// before it can be opened by name.
CSource::~CSource() {}

// A source that doesn't override this reports the unknown-size marker instead of a count.
uint32_t CSource::BytesLeft() const { return kUnknownSize; }

// --- CSourceStream ------------------------------------------------------------------------------

CSourceStream::CSourceStream() : m_file(nullptr), m_position(0) {}

CSourceStream::~CSourceStream() { delete m_file; }

bool CSourceStream::OpenFile(const char* fileName) {
  m_position = 0;
  // The previous file goes before the new one is tried, so a failed open leaves the stream empty
  // rather than on its old content.
  delete m_file;
  m_file = new CQORTResourceFile(fileName);
  if (m_file->IsLoaded()) return true;
  delete m_file;
  m_file = nullptr;
  return false;
}

bool CSourceStream::OpenMemory(const void* data, uint32_t size) {
  m_position = 0;
  delete m_file;
  m_file = new CQORTResourceFile(data, size);
  if (m_file->IsLoaded()) return true;
  delete m_file;
  m_file = nullptr;
  return false;
}

uint32_t CSourceStream::Size() const { return m_file == nullptr ? 0 : m_file->ByteSize(); }

// Cannot wrap below zero: both opens reset m_position, and reads and skips check against this
// value before they advance. With no file open both operands are 0.
uint32_t CSourceStream::BytesLeft() const { return Size() - m_position; }

bool CSourceStream::ReadBytes(void* dest, uint32_t n) {
  // Comparing with the remainder avoids computing m_position + n, which could wrap for a large n.
  if (n > BytesLeft()) return false;
  // The test for zero also keeps m_file from being dereferenced when no file is open.
  if (n != 0) std::memcpy(dest, m_file->Bytes() + m_position, n);
  m_position += n;
  return true;
}

bool CSourceStream::SkipBytes(uint32_t n) {
  if (n > BytesLeft()) return false;
  m_position += n;
  return true;
}

// --- the program's named resources ----------------------------------------------------------------

namespace {

struct Resource {
  char* name;  // owned copy
  // Borrowed: the table frees only the names, so the registered bytes must outlive every source
  // that reads them.
  const uint8_t* data;
  uint32_t size;
};

struct ResourceTable {
  Resource* entries = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;

  ~ResourceTable() {
    for (uint32_t i = 0; i < count; ++i) std::free(entries[i].name);
    std::free(entries);
  }
};

ResourceTable& Resources() {
  static ResourceTable table;
  return table;
}

}  // namespace

bool CSourceResource::RegisterResource(const char* name, const void* data, uint32_t size) {
  if (name == nullptr) return false;
  ResourceTable& table = Resources();
  if (table.count == table.capacity) {
    // Capacity goes 0, 16, 32 and so on. The old array is released only after the new one exists,
    // so a failed allocation leaves the table as it was.
    const uint32_t grown = table.capacity + 16;
    Resource* entries = static_cast<Resource*>(std::malloc(sizeof(Resource) * grown));
    if (entries == nullptr) return false;
    if (table.count != 0) std::memcpy(entries, table.entries, sizeof(Resource) * table.count);
    std::free(table.entries);
    table.entries = entries;
    table.capacity = grown;
  }
  const size_t nameBytes = std::strlen(name) + 1;
  char* nameCopy = static_cast<char*>(std::malloc(nameBytes));
  if (nameCopy == nullptr) return false;
  std::memcpy(nameCopy, name, nameBytes);
  table.entries[table.count++] = Resource{nameCopy, static_cast<const uint8_t*>(data), size};
  return true;
}

bool CSourceResource::FindResource(const char* name, const uint8_t** data, uint32_t* size) {
  if (name == nullptr) return false;
  const ResourceTable& table = Resources();
  // Newest first, so that a later registration hides an earlier one of the same name.
  for (uint32_t i = table.count; i-- > 0;) {
    if (std::strcmp(table.entries[i].name, name) == 0) {
      if (data != nullptr) *data = table.entries[i].data;
      if (size != nullptr) *size = table.entries[i].size;
      return true;
    }
  }
  return false;
}

// --- CSourceResource ------------------------------------------------------------------------------

CSourceResource::CSourceResource() : m_data(nullptr), m_size(0), m_position(0) {}

CSourceResource::~CSourceResource() {}

bool CSourceResource::OpenResource(const char* name) {
  m_data = nullptr;
  m_size = 0;
  m_position = 0;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  // An empty or null entry counts as a failure even though the name was found. As the newest entry
  // wins, it also hides an older one of that name that has bytes.
  if (!FindResource(name, &data, &size) || size == 0 || data == nullptr) return false;
  m_data = data;
  m_size = size;
  return true;
}

uint32_t CSourceResource::BytesLeft() const { return m_size - m_position; }

bool CSourceResource::ReadBytes(void* dest, uint32_t n) {
  if (n > BytesLeft()) return false;
  if (n != 0) std::memcpy(dest, m_data + m_position, n);
  m_position += n;
  return true;
}

bool CSourceResource::SkipBytes(uint32_t n) {
  if (n > BytesLeft()) return false;
  m_position += n;
  return true;
}
