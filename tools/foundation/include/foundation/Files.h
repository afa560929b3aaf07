// Files: the small file and path helpers every module needs, written once: reading a whole
// file with a size limit, and taking a path apart into folder, name and extension.
//
// Use:
//     std::string text, why;
//     if (!Files::ReadWholeFile("night-ride.toml", kMaxDemoFileBytes, &text, &why))
//       return Fail(why);                     // "cannot open night-ride.toml: No such file ..."
//     Files::Folder("a/b/c.MOX")            // "a/b/"    (always ends in '/', or is "")
//     Files::ContainingFolder("a/b/c.MOX")  // "a/b"     (a path of its own: "." for "c.MOX")
//     Files::Name("a/b/c.MOX")              // "c.MOX"
//     Files::Extension("a/b/c.MOX")         // ".MOX"    (with its dot; "" when none)
//     Files::WithoutExtension("a/b/c.MOX")  // "a/b/c"
//     Files::Beside("a/b/c.MOX", "c.aug")   // "a/b/c.aug" (an absolute name stays as it is)
//
// Folder(p) + Name(p) == p for every path, and WithoutExtension(p) + Extension(p) == p. The
// dots a name begins with belong to the name: ".profile", "." and ".." have no extension.
//
// Does not: touch the disk for paths (no normalising, no "..", no links followed), treat '\'
// as a separator, or read a file in pieces. Reading is not limited to regular files: a folder
// fails with the system's reason, a fifo or a character device is read until it ends or
// passes the limit.
#ifndef FOUNDATION_FILES_H
#define FOUNDATION_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Files {

// Reads the whole file at `path` into *out. False, with *out empty and one line in *why
// (when not null) naming the path and the reason, when it cannot be opened or read or holds
// more than maxBytes bytes; then at most maxBytes + 64 KiB were read.
bool ReadWholeFile(const std::string& path, size_t maxBytes, std::string* out, std::string* why);
bool ReadWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>* out, std::string* why);

std::string Folder(const std::string& path);
// The folder that holds `path` as a path of its own, to open or to name in a message: "a/b"
// for "a/b/c", "." for "c", "/" for "/c".
std::string ContainingFolder(const std::string& path);
std::string Name(const std::string& path);
std::string Extension(const std::string& path);
std::string WithoutExtension(const std::string& path);
// `name` relative to the folder of `file`; an empty or absolute name is returned unchanged.
std::string Beside(const std::string& file, const std::string& name);

}  // namespace Files

#endif  // FOUNDATION_FILES_H
