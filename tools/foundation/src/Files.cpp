// Files: whole-file reading through stdio in 64 KiB pieces, and path splitting on '/'.
#include "foundation/Files.h"

#include <cerrno>
#include <cstdio>   // fopen, fread, ferror, fclose
#include <cstring>  // strerror
#include <memory>

namespace Files {

namespace {

// "16 MiB", "4 KiB" or "1000 bytes": a limit as a reader of the message thinks of it.
std::string Size(size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

template <typename Bytes>
bool ReadInto(const std::string& path, size_t maxBytes, Bytes* out, std::string* why) {
  out->clear();
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) {
    if (why) *why = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  char chunk[65536];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
    if (got > maxBytes - out->size()) {
      out->clear();
      if (why) *why = path + " is larger than " + Size(maxBytes);
      return false;
    }
    out->insert(out->end(), chunk, chunk + got);
  }
  if (std::ferror(f.get())) {
    const int err = errno;
    out->clear();
    if (why) *why = "cannot read " + path + ": " + std::strerror(err);
    return false;
  }
  return true;
}

// Where the name's extension begins in `path` (its last dot), or npos when it has none. The
// dots a name begins with are part of the name: ".profile", "..", "..x" have no extension.
size_t ExtensionStart(const std::string& path) {
  size_t nameStart = path.size() - Name(path).size();
  while (nameStart < path.size() && path[nameStart] == '.') ++nameStart;
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < nameStart) return std::string::npos;
  return dot;
}

}  // namespace

bool ReadWholeFile(const std::string& path, size_t maxBytes, std::string* out, std::string* why) {
  return ReadInto(path, maxBytes, out, why);
}

bool ReadWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>* out, std::string* why) {
  return ReadInto(path, maxBytes, out, why);
}

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ContainingFolder(const std::string& path) {
  const std::string folder = Folder(path);
  if (folder.empty()) return ".";
  return folder.size() == 1 ? folder : folder.substr(0, folder.size() - 1);
}

std::string Name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Extension(const std::string& path) {
  const size_t dot = ExtensionStart(path);
  return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string WithoutExtension(const std::string& path) {
  const size_t dot = ExtensionStart(path);
  return dot == std::string::npos ? path : path.substr(0, dot);
}

std::string Beside(const std::string& file, const std::string& name) {
  if (name.empty() || name.front() == '/') return name;
  return Folder(file) + name;
}

}  // namespace Files
