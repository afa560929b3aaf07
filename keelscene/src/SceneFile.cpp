// Scene file: the request from a path, the files read through a source, the frame rate from
// the first attachment, the scene, and its override file.
#include "keelscene/SceneFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "foundation/Files.h"
#include "foundation/FrameRate.h"

namespace KeelScene {

namespace {

// Turns a path into a scene request, then loads what that request names. LoadSceneFile takes raw
// bytes from a FileSource, of which DiskFiles is the one that reads the disk, parses them once for
// the attachment and once for the scene, then lays the override text over the materials. Functions
// here report failure by a false return and a text for the caller, and the file list in the result
// grows as paths are tried, so it is useful after a failure too.
constexpr uint32_t kAttachmentBytes = 4096;  // room for the key=value lines read

bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

bool IsAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

struct FileCloser {
  // unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// After a failed read the buffer may hold part of the file, so callers use it only on true.
bool DiskFiles::Read(const std::string& path, std::vector<uint8_t>& bytes, std::string* why) const {
  bytes.clear();
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Fail(why, std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return Fail(why, "is a folder, not a file");
  if (!S_ISREG(st.st_mode)) return Fail(why, "is not a regular file");
  if (uint64_t(st.st_size) >= kMaxSceneFileBytes) return Fail(why, "too large (2 GiB or more)");
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return Fail(why, std::strerror(errno));
  // Read to the end, whatever the size said: the file may have grown or shrunk since.
  bytes.resize(size_t(st.st_size));
  size_t got = std::fread(bytes.data(), 1, bytes.size(), f.get());
  char more[65536];
  size_t n = 0;
  // With 100 bytes expected and 130 present, the first read fills 100 and this loop appends 30.
  // With 60 present, got is 60, the loop is skipped and the last resize trims the tail.
  while (got == bytes.size() && (n = std::fread(more, 1, sizeof more, f.get())) > 0) {
    if (bytes.size() + n >= kMaxSceneFileBytes) return Fail(why, "too large (2 GiB or more)");
    bytes.insert(bytes.end(), more, more + n);
    got = bytes.size();
  }
  if (std::ferror(f.get())) return Fail(why, "cannot be read");
  bytes.resize(got);
  return true;
}

// Folder and name are joined without a separator, so folder must end in '/', as RequestForPath
// leaves it. With folder "/a/", "b.aug" becomes "/a/b.aug", while "/c/b.aug" stays as it is.
std::string SceneRequest::OverridePath() const {
  if (overridePath.empty()) {
    return folder + Files::WithoutExtension(sceneName) + ".aug";
  }
  return IsAbsolute(overridePath) ? overridePath : folder + overridePath;
}

std::string SceneRequest::OverrideFolder() const { return Files::Folder(OverridePath()); }

bool RequestForPath(const std::string& path, SceneRequest& out, std::string* why) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(path), ec);
  if (ec || path.empty() || !absolute.has_filename()) return Fail(why, "'" + path + "' is not a file name");
  // Assigned after the checks, so a refused path leaves the caller's request as it was.
  out = SceneRequest();
  out.folder = absolute.parent_path().string();
  if (out.folder.empty() || out.folder.back() != '/') out.folder += '/';
  out.sceneName = absolute.filename().string();
  return true;
}

// Returns the first usable rate, or 0 when there is none. In "name=a\nfps=30\r\n" the second line
// yields 30, as a trailing carriage return is allowed; "fps=30x" is passed over and the search
// goes on.
float FrameRateFromAttachment(const char* text, size_t size) {
  size_t pos = 0;
  while (pos < size) {
    size_t end = pos;
    while (end < size && text[end] != '\n' && text[end] != '\0') ++end;
    const std::string line(text + pos, end - pos);
    pos = end + 1;
    if (line.compare(0, 4, "fps=") != 0) continue;
    const char* value = line.c_str() + 4;
    char* rest = nullptr;
    const float fps = std::strtof(value, &rest);
    if (rest == value || (*rest != '\0' && *rest != '\r')) continue;
    if (fps > 0.0f && fps <= float(kMaxFramesPerSecond)) return fps;  // NaN fails both tests
  }
  return 0.0f;
}

bool LoadSceneFile(const SceneRequest& request, const FileSource& files, SceneFile& out, std::string* why,
                   SceneFilePart* failed) {
  SceneFilePart part = SceneFilePart::Scene;
  // Captures part by reference, so a failure reports the step reached at that moment.
  auto failAt = [&](const std::string& text) {
    if (failed) *failed = part;
    out.scene.Release();
    return Fail(why, text);
  };
  if (failed) *failed = SceneFilePart::None;
  out.scene.Release();
  out.overrides.clear();
  out.overrideFile.clear();
  out.framesPerSecond = 0.0f;
  out.folder = request.folder;
  out.fileName = request.sceneName;
  out.files.clear();

  const std::string scenePath = request.ScenePath();
  // Listed before the read, so a scene that cannot be read still appears among the files to watch.
  out.files.push_back(scenePath);
  std::vector<uint8_t> bytes;
  std::string reason;
  if (!files.Read(scenePath, bytes, &reason)) return failAt(reason);
  // Checked again because a source other than DiskFiles may have its own limit, and the size is
  // narrowed to 32 bits below.
  if (bytes.size() >= kMaxSceneFileBytes) return failAt("too large (2 GiB or more)");

  // The attachment first (a pass that stops as soon as it has it), then the scene.
  char attachment[kAttachmentBytes] = {};
  // A separate model keeps this pass out of the result. If it fails the rate just stays 0, and the
  // full load below decides whether the scene is good.
  SceneModel probe;
  if (probe.LoadFromMemory(bytes.data(), uint32_t(bytes.size()), attachment, sizeof attachment - 1) == 0)
    out.framesPerSecond = FrameRateFromAttachment(attachment, std::strlen(attachment));

  SceneLoadError error;
  if (out.scene.LoadFromMemory(bytes.data(), uint32_t(bytes.size()), nullptr, 0, nullptr, 0, &error) != 0)
    return failAt(std::string("not a MOX scene the player can read: ") + error.text);
  part = SceneFilePart::Camera;
  if (request.requireCamera && out.scene.numCameras <= 0) return failAt("the scene has no camera");

  part = SceneFilePart::Overrides;
  const std::vector<std::string> names = SceneMaterialNames(out.scene);
  // One default entry per material name, in the same order, so callers can count on the size even
  // when no override file is read.
  out.overrides.assign(names.size(), MaterialOverride{});
  if (request.withoutOverrides) return true;
  const std::string overridePath = request.OverridePath();
  // Listed even if the file turns out to be missing, so that its later appearance can be noticed.
  out.files.push_back(overridePath);
  std::vector<uint8_t> text;
  if (files.Read(overridePath, text, &reason)) {
    ApplyOverrideText(reinterpret_cast<const char*>(text.data()), text.size(), names, out.overrides);
    out.overrideFile = overridePath;
  } else if (request.overridesRequired) {
    return failAt("the override file " + overridePath + ": " + reason);
  }
  return true;
}

}  // namespace KeelScene
