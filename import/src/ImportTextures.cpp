// Texture finding, decoding (stb_image), resizing (stb_image_resize) and QOR encoding.
//
// Sections: [FIND] [DECODE] [ENCODE]
#include "ImportTextures.h"

#include "foundation/Files.h"
#include "gltools/QORTTexture.h"
#include "gltools/QORTextureWriter.h"

#include <dirent.h>    // listing the input's folder for a name in another letter case
#include <sys/stat.h>  // telling files from folders

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "stb_image.h"
#include "stb_image_resize.h"

namespace MoxImport {

// --------------------------------------------------------------------------------- [FIND]

namespace {

// Symbolic links are followed, so a link to a regular file counts as a file; folders, devices and
// empty paths do not.
bool IsFile(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Compares byte by byte, so in the C locale only ASCII letters fold; names with other letters must
// match exactly in those bytes.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// "%20" and the like, as URIs in glTF files write them.
std::string PercentDecoded(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape may end the string ("a%20" passes), while a cut-off "%2" or a "%" without two hex
    // digits is kept literally. Testing both digits first also keeps std::stoi from throwing.
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string FindTextureFile(const std::string& writtenIn, const std::string& inputDir) {
  std::string written = writtenIn;
  if (written.rfind("file://", 0) == 0) written = written.substr(7);
  const std::string dir = inputDir.empty() ? std::string(".") : inputDir;
  // Spellings to try, in order of trust in the text: "tex\my%20wood.png" gives itself,
  // "tex/my%20wood.png" and "tex/my wood.png". The undecoded ones come first, so a file really
  // named with "%20" wins over the decoded name.
  std::vector<std::string> forms = {written};
  std::string slashes = written;
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  if (slashes != written) forms.push_back(slashes);
  const std::string decoded = PercentDecoded(slashes);
  if (decoded != slashes) forms.push_back(decoded);
  // As written: an absolute path as it is, a relative one from the input's folder.
  for (const std::string& f : forms) {
    if (f.empty()) continue;
    // A drive path such as "C:/Users/me/wood.png" does not start with '/', so it is joined to the
    // folder, normally misses, and is left to the search by name below.
    const std::string path = f[0] == '/' ? f : dir + "/" + f;
    if (IsFile(path)) return path;
  }
  // The file name alone beside the input, first exactly, then in any letter case.
  for (const std::string& f : forms) {
    const std::string base = Files::Name(f);
    if (base.empty() || base == "." || base == "..") continue;
    if (IsFile(dir + "/" + base)) return dir + "/" + base;
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    std::string found;
    while (dirent* e = readdir(d)) {
      // The file test is repeated because a folder may bear the same name. If several files differ
      // only in case, the first one readdir returns wins, and that order is unspecified.
      if (SameIgnoringCase(e->d_name, base) && IsFile(dir + "/" + e->d_name)) {
        found = dir + "/" + e->d_name;
        // Leaves the loop instead of returning, so that closedir runs on this path too; the name
        // has already been copied out of the entry.
        break;
      }
    }
    closedir(d);
    if (!found.empty()) return found;
  }
  return std::string();
}

// ------------------------------------------------------------------------------- [DECODE]

namespace {
// Pictures above this many texels are refused before decoding (8192 x 8192, 256 MiB as RGBA).
constexpr uint64_t kMaxTexels = uint64_t(8192) * 8192;
}  // namespace

// Fills out only once decoding has succeeded; on failure out is untouched and error holds the
// reason.
bool DecodePicture(const uint8_t* bytes, size_t size, Picture* out, std::string* error) {
  // stb_image takes the length as an int, so larger sizes must be refused before the casts below.
  if (size == 0 || size > static_cast<size_t>(INT32_MAX)) {
    *error = size == 0 ? "the picture is empty" : "the picture is too large";
    return false;
  }
  int w = 0, h = 0, n = 0;
  // Reads just the header, so the size limit applies before memory for the texels is allocated.
  if (!stbi_info_from_memory(bytes, static_cast<int>(size), &w, &h, &n)) {
    *error = std::string("not a picture stb_image reads (") + stbi_failure_reason() + ")";
    return false;
  }
  // The limit is on the area, not on a side: 16384 x 4096 still passes. The product is taken in 64
  // bits so it cannot wrap.
  if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > kMaxTexels) {
    *error = "the picture's size " + std::to_string(w) + " x " + std::to_string(h) + " is out of range";
    return false;
  }
  // The final 4 asks for RGBA whatever the file holds; n still receives the file's own channel
  // count, and a missing alpha becomes 255.
  stbi_uc* px = stbi_load_from_memory(bytes, static_cast<int>(size), &w, &h, &n, 4);
  if (!px) {
    *error = std::string("the picture cannot be decoded (") + stbi_failure_reason() + ")";
    return false;
  }
  out->width = static_cast<uint32_t>(w);
  out->height = static_cast<uint32_t>(h);
  out->rgba.resize(size_t(w) * h * 4);
  const size_t row = size_t(w) * 4;
  // Turns the rows over, as stb_image gives the top one first: with h = 3, source row 0 lands in
  // row 2.
  for (int y = 0; y < h; ++y) std::memcpy(&out->rgba[size_t(h - 1 - y) * row], px + size_t(y) * row, row);
  stbi_image_free(px);
  return true;
}

// The caller must supply width * height * 4 readable bytes; the length is not passed and cannot be
// checked here.
bool PictureFromBGRA(const uint8_t* texels, uint32_t width, uint32_t height, Picture* out, std::string* error) {
  if (width == 0 || height == 0 || uint64_t(width) * height > kMaxTexels) {
    *error = "an embedded picture's size is out of range";
    return false;
  }
  out->width = width;
  out->height = height;
  out->rgba.resize(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* s = texels + (size_t(y) * width + x) * 4;
      uint8_t* d = &out->rgba[(size_t(height - 1 - y) * width + x) * 4];
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      d[3] = s[3];
    }
  return true;
}

// ------------------------------------------------------------------------------- [ENCODE]

namespace {

// The power of two nearest to n on a log scale, between 1 and limit.
uint32_t NearestPowerOfTwo(uint32_t n, uint32_t limit) {
  uint32_t p = 1;
  while (p < n && p < limit) p <<= 1;
  // Compares ratios, not differences: for n = 5, 5/4 = 1.25 is below 8/5 = 1.6, so 4 is taken; for
  // n = 6, 6/4 = 1.5 exceeds 8/6 = 1.33, so 8 stays.
  if (p > n && p / 2 >= 1 && double(n) / (p / 2) < double(p) / n) p >>= 1;
  return std::max<uint32_t>(1, std::min(p, limit));
}

// Normals from a height map: slopes by central differences (wrapping), strength so that a
// full-range step over one texel leans the normal by about 60 degrees.
Picture HeightToNormals(const Picture& in) {
  Picture out = in;
  const uint32_t w = in.width, h = in.height;
  auto height = [&](int64_t x, int64_t y) {
    // The second modulo brings negative coordinates into range: -1 becomes w - 1, so the left edge
    // continues at the right one and tiled textures show no seam.
    x = (x % w + w) % w;
    y = (y % h + h) % h;
    const uint8_t* p = &in.rgba[(size_t(y) * w + size_t(x)) * 4];
    return (p[0] + p[1] + p[2]) / (3.0 * 255.0);
  };
  const double strength = 2.0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // x is widened before subtracting, since an unsigned 0 - 1 would become 4294967295 and wrap
      // to the wrong column for widths that are not powers of two.
      const double dx = (height(x + 1, y) - height(int64_t(x) - 1, y)) * 0.5 * strength;
      const double dy = (height(x, y + 1) - height(x, int64_t(y) - 1)) * 0.5 * strength;
      // The 1.0 is the normal's z before scaling, so len is at least 1 and the divisions hold. A
      // flat area gives 128, 128, 255.
      const double len = std::sqrt(dx * dx + dy * dy + 1.0);
      uint8_t* d = &out.rgba[(size_t(y) * w + x) * 4];
      d[0] = static_cast<uint8_t>(std::lround((-dx / len * 0.5 + 0.5) * 255));
      d[1] = static_cast<uint8_t>(std::lround((-dy / len * 0.5 + 0.5) * 255));
      d[2] = static_cast<uint8_t>(std::lround((1.0 / len * 0.5 + 0.5) * 255));
      d[3] = 255;
    }
  return out;
}

}  // namespace

bool LooksLikeNormalMap(const Picture& p) {
  const size_t n = size_t(p.width) * p.height;
  if (n == 0) return false;
  double r = 0, g = 0, b = 0;
  for (size_t i = 0; i < n; ++i) {
    r += p.rgba[i * 4];
    g += p.rgba[i * 4 + 1];
    b += p.rgba[i * 4 + 2];
  }
  r /= n * 255.0;
  g /= n * 255.0;
  b /= n * 255.0;
  // Only the averages count: an even 128, 128, 255 passes, while mid grey fails on blue.
  return b > 0.7 && std::fabs(r - 0.5) < 0.15 && std::fabs(g - 0.5) < 0.15;
}

bool EncodeTexture(const Picture& picture, TextureRole role, const ImportOptions& options,
                   EncodedTexture* out, std::string* error) {
  const Picture* src = &picture;
  Picture normals;
  if (role == TextureRole::Height) {
    // Done before resizing, so slopes are measured between the source's own texels. normals is
    // declared outside this block because src points to it until the end.
    normals = HeightToNormals(picture);
    src = &normals;
  }
  const uint32_t limit = std::max<uint32_t>(1, options.maxTextureSize);
  // Each side is rounded separately, so proportions may change: 300 x 100 becomes 256 x 128 under
  // a limit of 2048.
  const uint32_t w = NearestPowerOfTwo(src->width, limit), h = NearestPowerOfTwo(src->height, limit);
  std::vector<uint8_t> resized;
  const uint8_t* rgba = src->rgba.data();
  if (w != src->width || h != src->height) {
    resized.resize(size_t(w) * h * 4);
    // Colours are filtered in linear light and weighted by alpha (channel 3); normals are plain
    // numbers, and an sRGB conversion would bend them.
    const bool colour = role == TextureRole::Colour;
    const int ok = colour ? stbir_resize_uint8_srgb(src->rgba.data(), int(src->width), int(src->height), 0,
                                                    resized.data(), int(w), int(h), 0, 4, 3, 0)
                          : stbir_resize_uint8(src->rgba.data(), int(src->width), int(src->height), 0,
                                               resized.data(), int(w), int(h), 0, 4);
    if (!ok) {
      *error = "the picture could not be resized";
      return false;
    }
    rgba = resized.data();
  }
  // Scans the texels after resizing, because filtering can blend alpha 0 and 255 into values
  // between, and then the picture no longer counts as cut out.
  bool alpha = false, cutOut = true;
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    const uint8_t a = rgba[i * 4 + 3];
    if (a != 255) alpha = true;
    if (a != 0 && a != 255) cutOut = false;
  }
  // Alpha in normal and height maps carries no opacity here, so it must not push them out of ETC1.
  if (role != TextureRole::Colour) alpha = false;
  uint32_t type = QORT_PIXEL_ETC;
  switch (options.textures) {
    // All alpha 255 gives ETC1; only 0 and 255 gives RGBA4444, whose four alpha bits hold both
    // exactly; a single 128 gives RGBA8888.
    case TextureMode::Etc1: type = !alpha ? QORT_PIXEL_ETC : cutOut ? QORT_PIXEL_RGBA4444 : QORT_PIXEL_RGBA8888; break;
    case TextureMode::Qortc4: type = QORT_PIXEL_QORTC4; break;
    case TextureMode::Qortc2: type = QORT_PIXEL_QORTC2; break;
    case TextureMode::Rgba: type = QORT_PIXEL_RGBA8888; break;
  }
  QORTextureWriterDesc desc;
  desc.pixelType = type;
  desc.width = w;
  desc.height = h;
  desc.mipmaps = true;
  desc.alpha = alpha;
  // One face, whose pointer leads into picture, normals or resized; all three outlive the encoding
  // call.
  const uint8_t* faces[1] = {rgba};
  CQORTString why;
  if (!QORTEncodeTexture(desc, faces, &out->file, &why)) {
    *error = std::string("the texture could not be encoded: ") + why.c_str();
    return false;
  }
  out->pixelType = type;
  out->width = w;
  out->height = h;
  return true;
}

}  // namespace MoxImport
