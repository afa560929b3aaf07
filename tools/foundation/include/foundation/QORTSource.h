// Byte sources: sequential reading and skipping that never passes the end of the data.
//
//   CSource          the abstract source a reader is written against (ReadBytes, SkipBytes).
//   CSourceStream    over a whole file loaded by CQORTResourceFile (read path, then the
//                    memory file registry), or over a caller's buffer (not copied).
//   CSourceResource  over raw data compiled into the executable and registered under a name.
//
// Use:
//     CSourceStream src;
//     if (!src.OpenFile("skellington.MOX")) return 1;
//     uint32_t tag;
//     if (!src.ReadBytes(&tag, 4)) return 1;   // false: fewer than 4 bytes were left
//
// A read or skip of n bytes succeeds only when at least n bytes remain; otherwise it returns
// false, copies nothing and leaves the position where it was. The position only grows.
//
// Named resources: Linux executables carry no resource section, so raw data compiled into the
// program is registered under a name at start-up, for example with a static registrar:
//     static const unsigned char kLogo[] = { ... };
//     static const CSourceResource::Registrar logoResource("LOGO", kLogo, sizeof kLogo);
// (in a static library the registrar's object file must be linked in, e.g. by a symbol the
// program uses). OpenResource then finds the data by name; nothing is copied.
//
// What it does not do: no seeking backwards, no byte-order conversion (readers do that), no
// thread safety for the resource table.
#ifndef FOUNDATION_QORTSOURCE_H
#define FOUNDATION_QORTSOURCE_H

#include <cstdint>

class CQORTResourceFile;

class CSource {
public:
  virtual ~CSource();
  // Copies n bytes to dest and advances; false (nothing copied) when fewer than n remain.
  virtual bool ReadBytes(void* dest, uint32_t n) = 0;
  // Advances by n bytes; false (position unchanged) when fewer than n remain.
  virtual bool SkipBytes(uint32_t n) = 0;
  // Bytes left after the position, so that readers can cap counts before allocating.
  // kUnknownSize for a source that cannot tell.
  virtual uint32_t BytesLeft() const;

  static const uint32_t kUnknownSize = 0xFFFFFFFFu;
};

class CSourceStream : public CSource {
public:
  CSourceStream();
  ~CSourceStream() override;
  CSourceStream(const CSourceStream&) = delete;
  CSourceStream& operator=(const CSourceStream&) = delete;

  // Replaces the current file; true when the new one is loaded. On failure none is kept.
  bool OpenFile(const char* fileName);
  bool OpenMemory(const void* data, uint32_t size);  // the bytes are borrowed, not copied

  bool ReadBytes(void* dest, uint32_t n) override;
  bool SkipBytes(uint32_t n) override;
  uint32_t BytesLeft() const override;

  bool IsOpen() const { return m_file != nullptr; }
  uint32_t Position() const { return m_position; }
  uint32_t Size() const;

private:
  CQORTResourceFile* m_file;  // owned; null when not open
  uint32_t m_position;
};

class CSourceResource : public CSource {
public:
  CSourceResource();
  ~CSourceResource() override;

  // Finds the resource registered under name (a size of 0 counts as missing) and starts
  // reading it at position 0. False, and nothing open, when it is not there.
  bool OpenResource(const char* name);

  bool ReadBytes(void* dest, uint32_t n) override;
  bool SkipBytes(uint32_t n) override;
  uint32_t BytesLeft() const override;

  uint32_t Position() const { return m_position; }
  uint32_t Size() const { return m_size; }

  // --- the executable's named resources -------------------------------------------------------
  // Registers data (not copied; it must live as long as the program, e.g. a static array)
  // under name (copied). A later registration of the same name hides the earlier one.
  // Returns false when an allocation fails.
  static bool RegisterResource(const char* name, const void* data, uint32_t size);
  // Looks a resource up without opening it; false when absent.
  static bool FindResource(const char* name, const uint8_t** data, uint32_t* size);

  // Registers a resource when constructed, for static objects beside the data.
  struct Registrar {
    Registrar(const char* name, const void* data, uint32_t size) {
      RegisterResource(name, data, size);
    }
  };

private:
  const uint8_t* m_data;  // inside the program image, not owned
  uint32_t m_size;
  uint32_t m_position;
};

#endif  // FOUNDATION_QORTSOURCE_H
