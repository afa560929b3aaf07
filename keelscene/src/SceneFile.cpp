// Scene file: path to folder and name, the bytes read once, the frame rate from the first
// attachment, the scene, and the override file beside it.
#include "keelscene/SceneFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "foundation/QORTResourceFile.h"

namespace KeelScene {

namespace {

constexpr uint32_t kAttachmentBytes = 4096;  // room for the key=value lines read
constexpr float kMaxFrameRate = 1000.0f;

bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// Why the file at `path` cannot be read, in the words of the system.
std::string OpenFailure(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "is a folder, not a scene file";
  if (uint64_t(st.st_size) >= kMaxSceneFileBytes) return "too large for a scene file";
  return "cannot be read";
}

}  // namespace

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
    if (fps > 0.0f && fps <= kMaxFrameRate) return fps;  // NaN fails both tests
  }
  return 0.0f;
}

bool LoadSceneFile(const std::string& path, SceneFile& out, std::string* why) {
  out.scene.Release();
  out.overrides.clear();
  out.overrideFile.clear();
  out.framesPerSecond = 0.0f;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(path), ec);
  if (ec || !absolute.has_filename()) return Fail(why, "not a file name");
  out.folder = absolute.parent_path().string();
  if (out.folder.empty() || out.folder.back() != '/') out.folder += '/';
  out.fileName = absolute.filename().string();

  CQORTResourceFile::SetReadPath(out.folder.c_str());
  struct stat st;
  if (stat(absolute.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      uint64_t(st.st_size) >= kMaxSceneFileBytes)
    return Fail(why, OpenFailure(absolute.string()));
  CQORTResourceFile bytes(out.fileName.c_str());
  if (!bytes.IsLoaded() || bytes.IsBorrowed()) return Fail(why, OpenFailure(absolute.string()));

  // The attachment first (a pass that stops as soon as it has it), then the scene.
  char attachment[kAttachmentBytes] = {};
  SceneModel probe;
  if (probe.LoadFromMemory(bytes.Bytes(), bytes.ByteSize(), attachment, sizeof attachment - 1) == 0)
    out.framesPerSecond = FrameRateFromAttachment(attachment, std::strlen(attachment));

  SceneLoadError error;
  if (out.scene.LoadFromMemory(bytes.Bytes(), bytes.ByteSize(), nullptr, 0, nullptr, 0, &error) != 0) {
    out.scene.Release();
    return Fail(why, std::string("not a MOX scene the player can read: ") + error.text);
  }

  const std::string stem = absolute.stem().string();
  const std::string augName = stem + ".aug";
  if (ReadOverrides(augName.c_str(), SceneMaterialNames(out.scene), out.overrides))
    out.overrideFile = augName;
  else
    out.overrides.assign(size_t(out.scene.numMaterials > 0 ? out.scene.numMaterials : 0),
                         MaterialOverride{});
  return true;
}

}  // namespace KeelScene
