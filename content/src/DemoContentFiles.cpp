// Writing the demo's content: scene, override file, textures and soundtrack.
#include "content/DemoContent.h"

#include "content/Soundtrack.h"
#include "gltools/QORTextureWriter.h"
#include "scene/SceneModel.h"
#include "scene/SceneWriter.h"

#include <sys/stat.h>  // mkdir

#include <cerrno>
#include <cstdio>

namespace MoxContent {

using namespace MoxScene;

namespace {

// Its constant false lets a caller store the reason and fail in one return statement; a null
// `error` just drops the reason.
bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// A path that already exists counts as success, so a repeated run reuses its folders. mkdir makes
// only the last path component, so the parent must already exist.
bool MakeFolder(const std::string& path, std::string* error) {
  if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
  return Fail(error, "cannot create the folder " + path);
}

bool WriteBytes(const std::string& path, const void* data, size_t size, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return Fail(error, "cannot create " + path);
  const bool ok = std::fwrite(data, 1, size, f) == size;
  // fclose comes first in the test so that the file is closed even after a short write. It also
  // flushes buffered bytes, so a full disk may show up only here.
  if (std::fclose(f) != 0 || !ok) return Fail(error, "cannot write " + path);
  return true;
}

}  // namespace

bool EncodeDemoTexture(const DemoTexture& t, std::vector<uint8_t>* file, std::string* error) {
  QORTextureWriterDesc desc;
  desc.pixelType = t.pixelType;
  // Face 0 gives the size for the whole texture, so `faces` must not be empty and all six sides of
  // a cube map must share that size.
  desc.width = static_cast<uint32_t>(t.faces[0].width);
  desc.height = static_cast<uint32_t>(t.faces[0].height);
  desc.cubeMap = t.faces.size() == 6;
  desc.mipmaps = t.mipmaps;
  desc.alpha = t.alpha;
  // These pointers borrow the pixels of `t`; slots without a face stay null.
  const uint8_t* faces[6] = {};
  for (size_t f = 0; f < t.faces.size() && f < 6; ++f) faces[f] = t.faces[f].rgba.data();
  CQORTString reason;
  if (QORTEncodeTexture(desc, faces, file, &reason)) return true;
  return Fail(error, reason.c_str() ? reason.c_str() : "cannot encode");
}

// Stops at the first failure and leaves the files already written in place.
bool WriteDemoContent(const std::string& folder, std::string* error) {
  const std::string sceneFolder = folder + "/skellington";
  if (!MakeFolder(folder, error) || !MakeFolder(sceneFolder, error)) return false;

  SceneBuilder builder(kDemoFrames);
  BuildDemoScene(builder);
  SceneModel model;
  // A local string keeps the reason available for prefixing, even when the caller passes a null
  // `error`.
  std::string why;
  if (!builder.Build(model, &why)) return Fail(error, "scene: " + why);
  // Zero means success here, unlike the bool results around it.
  if (SceneWriteFile(model, (sceneFolder + "/skellington.MOX").c_str(), SceneWriteOptions(), &why) != 0)
    return Fail(error, "scene: " + why);

  const std::string aug = DemoOverrideText();
  if (!WriteBytes(sceneFolder + "/skellington.aug", aug.data(), aug.size(), error)) return false;

  for (const DemoTexture& t : DemoTextures()) {
    std::vector<uint8_t> file;
    if (!EncodeDemoTexture(t, &file, &why)) return Fail(error, t.fileName + ": " + why);
    if (!WriteBytes(sceneFolder + "/" + t.fileName, file.data(), file.size(), error)) return false;
  }

  StereoBuffer pcm;
  SynthesizeSoundtrack(SoundtrackDesc{}, pcm);
  std::vector<unsigned char> mp3;
  if (!EncodeMp3(pcm, Mp3Desc{}, mp3, &why)) return Fail(error, "soundtrack: " + why);
  return WriteBytes(folder + "/soundtrack.mp3", mp3.data(), mp3.size(), error);
}

}  // namespace MoxContent
