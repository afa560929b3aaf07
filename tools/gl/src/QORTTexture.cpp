// QOR texture checking and loading; see gltools/QORTTexture.h.
//
// Sections: [helpers] [inspect] [load]
#include "gltools/QORTTexture.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/QORTResourceFile.h"
#include "gltools/QORTDecompress.h"
#include "gltools/QORTExtensions.h"

// ---- [helpers] -----------------------------------------------------------------------------
namespace {

// Largest 64-bit value, standing for "too big to count". Sizes computed from header fields stick
// here instead of wrapping round to a small number that would pass the length check.
constexpr uint64_t kSaturated = ~uint64_t(0);

// Dividing first finds the overflow without causing it; a == 0 is kept away from the division and
// gives 0.
uint64_t MulSat(uint64_t a, uint64_t b) {
  if (a != 0 && b > kSaturated / a) return kSaturated;
  return a * b;
}

// Compares with the room left above a, since a + b itself could already have wrapped.
uint64_t AddSat(uint64_t a, uint64_t b) { return b > kSaturated - a ? kSaturated : a + b; }

// Assembles the word byte by byte, so neither the pointer's alignment nor the host's byte order
// matters: 78 56 34 12 gives 0x12345678.
uint32_t ReadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// GL format, type and bytes per pixel of the uncompressed pixel types; false for the others.
bool UncompressedFormat(uint32_t type, GLenum* format, GLenum* glType, uint32_t* bytes) {
  // The byte count follows from the pixel type and not from the header's bitCount, so it tells
  // what GL will really read per pixel even when the header says otherwise. On false the outputs
  // are left untouched.
  switch (type) {
    case QORT_PIXEL_RGBA4444: *format = GL_RGBA; *glType = GL_UNSIGNED_SHORT_4_4_4_4; *bytes = 2; return true;
    case QORT_PIXEL_RGBA5551: *format = GL_RGBA; *glType = GL_UNSIGNED_SHORT_5_5_5_1; *bytes = 2; return true;
    case QORT_PIXEL_RGBA8888: *format = GL_RGBA; *glType = GL_UNSIGNED_BYTE; *bytes = 4; return true;
    case QORT_PIXEL_RGB565: *format = GL_RGB; *glType = GL_UNSIGNED_SHORT_5_6_5; *bytes = 2; return true;
    case QORT_PIXEL_RGB888: *format = GL_RGB; *glType = GL_UNSIGNED_BYTE; *bytes = 3; return true;
    case QORT_PIXEL_I8: *format = GL_LUMINANCE; *glType = GL_UNSIGNED_BYTE; *bytes = 1; return true;
    case QORT_PIXEL_IA88: *format = GL_LUMINANCE_ALPHA; *glType = GL_UNSIGNED_BYTE; *bytes = 2; return true;
    default: return false;
  }
}

// The attribute lets the compiler check each call's arguments against its format string, which is
// parameter 2, with the arguments starting at 3.
void SetReason(CQORTString* reason, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

void SetReason(CQORTString* reason, const char* format, ...) {
  if (!reason) return;
  // Longer messages are cut to 255 characters and still end in a zero byte.
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  *reason = text;
}

}  // namespace

// Accepts both the old and the new type numbers. twoBpp may be null; if given, it is written in
// either case and is false for types outside this family.
bool QORTIsQORTCType(uint32_t pixelType, bool* twoBpp) {
  const bool two = pixelType == QORT_PIXEL_QORTC2 || pixelType == QORT_PIXEL_QORTC2_OLD;
  const bool four = pixelType == QORT_PIXEL_QORTC4 || pixelType == QORT_PIXEL_QORTC4_OLD;
  if (twoBpp) *twoBpp = two;
  return two || four;
}

// ---- [inspect] -----------------------------------------------------------------------------

int QORTInspectTexture(const void* image, size_t byteSize, const void* texPtr,
                       QORTextureLayout* layout, CQORTString* reason) {
  static const char* const kFailed = "QORTTextureLoadFromPointer failed: ";
  QORTextureLayout local;
  QORTextureLayout& l = layout ? *layout : local;
  // Clearing first leaves l.data null on each failing return, because it is set only in the last
  // step. Other fields may be partly filled by then.
  std::memset(&l, 0, sizeof l);
  const uint8_t* bytes = static_cast<const uint8_t*>(image);

  // The header: its size word first, then the words it announces.
  if (!image || (!texPtr && byteSize < 4)) {
    SetReason(reason, "%snot a valid qor.\n", kFailed);
    return 1;
  }
  const uint32_t headerSize = ReadLE32(bytes);
  if (headerSize != QORT_HEADER_SIZE && headerSize != QORT_HEADER_SIZE_OLD) {
    SetReason(reason, "%snot a valid qor.\n", kFailed);
    return 1;
  }
  if (!texPtr && byteSize < headerSize) {
    SetReason(reason, "%sfile too short for its header (%u bytes needed, %zu present).\n",
              kFailed, headerSize, byteSize);
    return 1;
  }
  uint32_t words[13] = {};
  // Only the announced words are read; the rest of the array stays zero. The copy into the header
  // therefore never picks up bytes lying behind a shorter header.
  for (uint32_t i = 0; i < headerSize / 4; ++i) words[i] = ReadLE32(bytes + 4 * i);
  std::memcpy(&l.header, words, sizeof words);
  const QORTextureHeader& h = l.header;
  l.oldHeader = headerSize == QORT_HEADER_SIZE_OLD;
  l.cubeMap = (h.flags & QORT_FLAG_CUBEMAP) != 0;
  l.twiddled = (h.flags & QORT_FLAG_TWIDDLE) != 0;
  l.pixelType = h.flags & QORT_FLAG_PIXEL_TYPE_MASK;
  // An old header's surfaceCount is not consulted, and a new one may hold 0. Both cases fall back
  // to 6 for a cube map and 1 otherwise, so there is always at least one surface and the "surfaces
  // - 1" below cannot wrap.
  l.surfaces = (!l.oldHeader && h.surfaceCount != 0) ? h.surfaceCount : (l.cubeMap ? 6 : 1);

  bool twoBpp = false;
  const bool qortc = QORTIsQORTCType(l.pixelType, &twoBpp);
  // Uncompressed and ETC data must be stored in plain order, as nothing here reorders them; only
  // the QORTC types may carry the twiddle flag.
  if (l.twiddled && !qortc) {
    SetReason(reason, "%stexture should be untwiddled.\n", kFailed);
    return 1;
  }
  GLenum format = 0, glType = 0;
  uint32_t pixelBytes = 0;
  l.compressed = qortc || l.pixelType == QORT_PIXEL_ETC;
  if (l.pixelType == QORT_PIXEL_RGB555) {
    SetReason(reason, "%spixel type OGL_RGB_555 not supported.\n", kFailed);
    return 1;
  }
  if (!l.compressed && !UncompressedFormat(l.pixelType, &format, &glType, &pixelBytes)) {
    SetReason(reason, "%spixel type not supported.\n", kFailed);
    return 1;
  }

  // Limits that no loadable texture exceeds; they keep the level and surface loops short.
  const bool mipmapped = (h.flags & QORT_FLAG_MIPMAP) != 0;
  // Without the mipmap flag the count is ignored, so a stray large value does not reject the
  // texture.
  if (mipmapped && h.mipMapCount > QORT_MAX_MIPMAP_COUNT) {
    SetReason(reason, "%s%u mipmap levels, at most %u.\n", kFailed, h.mipMapCount,
              unsigned(QORT_MAX_MIPMAP_COUNT));
    return 1;
  }
  if (l.surfaces > QORT_MAX_SURFACES) {
    SetReason(reason, "%s%u surfaces, at most %u.\n", kFailed, l.surfaces,
              unsigned(QORT_MAX_SURFACES));
    return 1;
  }
  if (qortc && !QORTIsPowerOfTwoSize(h.width, h.height)) {
    SetReason(reason, "%sQORTC size %ux%u is not a power of two.\n", kFailed, h.width, h.height);
    return 1;
  }

  // Every level of every surface must lie inside the data: the bytes the loader steps over and
  // the bytes GL or a decoder reads from the level's start.
  l.levels = (mipmapped ? h.mipMapCount : 0) + 1;
  uint32_t w = h.width, ht = h.height;
  uint64_t offset = 0, chainEnd = 0;
  for (uint32_t j = 0; j < l.levels; ++j) {
    // step is how far the header's bitCount moves the offset to the next level; read is what the
    // pixel type makes GL or a decoder consume. They can differ when the header contradicts
    // itself, so both are checked.
    uint64_t step = 0, read = 0;
    if (l.compressed) {
      uint32_t minW = 4, minH = 4;
      if (qortc) {
        minW = twoBpp ? 16 : 8;
        minH = 8;
      }
      // Small levels still occupy a minimum block area. For QORTC at 4 bits, a 16x16 base takes
      // 16*16*4/8 = 128 bytes, 8x8 takes 32, and 4x4 is counted as 8x8 and takes 32 as well,
      // giving offsets 0, 128 and 160.
      step = MulSat(MulSat(std::max(w, minW), std::max(ht, minH)), h.bitCount) / 8;
      read = qortc ? QORTCompressedSize(twoBpp, w, ht) : QORTETCCompressedSize(w, ht);
    } else {
      // Adding 7 rounds up to whole bytes: 3x1 pixels of 4 bits are 12 bits, and (12 + 7) / 8
      // gives 2. A saturated product is still about 2^61 after the division, far beyond any real
      // data.
      step = AddSat(MulSat(MulSat(w, ht), h.bitCount), 7) / 8;
      read = MulSat(MulSat(w, ht), pixelBytes);
    }
    l.level[j] = {w, ht, offset, step};
    // Keeps the furthest end seen so far, since an earlier level's read may reach past the end of
    // a later, smaller level.
    chainEnd = std::max(chainEnd, AddSat(offset, std::max(step, read)));
    offset = AddSat(offset, step);
    // Each side halves, rounding down, but never drops below 1: 8x2 goes on to 4x1, 2x1 and 1x1.
    w = std::max(1u, w / 2);
    ht = std::max(1u, ht / 2);
  }
  l.surfaceStride = h.dataSize;
  // Surfaces start dataSize bytes apart, but the last one needs only its level chain. Six surfaces
  // of 1000 bytes with a chain ending at 900 need 5*1000 + 900 = 5900 bytes.
  const uint64_t needed = AddSat(MulSat(l.surfaces - 1, h.dataSize), chainEnd);
  // The subtraction cannot wrap, because without texPtr the data were found to be at least
  // headerSize long.
  const uint64_t available = texPtr ? byteSize : byteSize - headerSize;
  if (needed > available) {
    SetReason(reason,
              "%sfile too short for its surfaces and levels (%" PRIu64 " data bytes needed, %"
              PRIu64 " present).\n",
              kFailed, needed, available);
    return 1;
  }
  // Points into the caller's memory without copying, so the layout can be used only as long as
  // that memory lives.
  l.data = texPtr ? static_cast<const uint8_t*>(texPtr) : bytes + headerSize;
  return 0;
}

const char* QORTPixelTypeName(uint32_t pixelType) {
  switch (pixelType) {
    case QORT_PIXEL_QORTC2_OLD: return "QORTC 2bpp (old type number)";
    case QORT_PIXEL_QORTC4_OLD: return "QORTC 4bpp (old type number)";
    case QORT_PIXEL_RGBA4444: return "RGBA4444";
    case QORT_PIXEL_RGBA5551: return "RGBA5551";
    case QORT_PIXEL_RGBA8888: return "RGBA8888";
    case QORT_PIXEL_RGB565: return "RGB565";
    case QORT_PIXEL_RGB555: return "RGB555";
    case QORT_PIXEL_RGB888: return "RGB888";
    case QORT_PIXEL_I8: return "I8";
    case QORT_PIXEL_IA88: return "IA88";
    case QORT_PIXEL_QORTC2: return "QORTC 2bpp";
    case QORT_PIXEL_QORTC4: return "QORTC 4bpp";
    case QORT_PIXEL_ETC: return "ETC1";
    default: return "unknown";
  }
}

namespace {

// Scales v from 0..max to 0..255; adding max / 2 rounds to nearest. For 4 bits, 7 gives (7*255 +
// 7) / 15 = 119, and 15 gives exactly 255.
uint8_t Widen(uint32_t v, uint32_t max) { return uint8_t((v * 255 + max / 2) / max); }

}  // namespace

// Decodes one level to RGBA bytes, so out must hold width * height * 4. Nothing checks the data
// length here: the layout has to come from a successful QORTInspectTexture, whose checks cover
// each level of each surface.
bool QORTDecodeLevelRGBA(const QORTextureLayout& l, uint32_t surface, uint32_t level,
                         uint8_t* out) {
  if (surface >= l.surfaces || level >= l.levels) return false;
  const QORTextureLayout::Level& lv = l.level[level];
  // The surface index is widened first, so that the product is computed in 64 bits.
  const uint8_t* data = l.data + uint64_t(surface) * l.surfaceStride + lv.offset;
  bool twoBpp = false;
  if (QORTIsQORTCType(l.pixelType, &twoBpp)) {
    return QORTDecompressQORTC(data, twoBpp ? 1 : 0, lv.width, lv.height, out);
  }
  if (l.pixelType == QORT_PIXEL_ETC) {
    QORTDecompressETC(data, lv.width, lv.height, out);
    return true;
  }
  const size_t pixels = size_t(lv.width) * lv.height;
  for (size_t i = 0; i < pixels; ++i, out += 4) {
    // Only the 16-bit types read two bytes per pixel.
    const bool sixteen = l.pixelType == QORT_PIXEL_RGBA4444 || l.pixelType == QORT_PIXEL_RGBA5551 ||
                         l.pixelType == QORT_PIXEL_RGB565;
    // The pixel is a little-endian word with red in the top bits. For RGB565 the bytes 00 F8 make
    // 0xF800, whose top five bits are 31, giving pure red.
    const uint32_t v16 = sixteen ? uint32_t(data[i * 2]) | uint32_t(data[i * 2 + 1]) << 8 : 0;
    switch (l.pixelType) {
      case QORT_PIXEL_RGBA4444:
        out[0] = Widen(v16 >> 12, 15), out[1] = Widen((v16 >> 8) & 15, 15);
        out[2] = Widen((v16 >> 4) & 15, 15), out[3] = Widen(v16 & 15, 15);
        break;
      case QORT_PIXEL_RGBA5551:
        out[0] = Widen(v16 >> 11, 31), out[1] = Widen((v16 >> 6) & 31, 31);
        out[2] = Widen((v16 >> 1) & 31, 31), out[3] = (v16 & 1) ? 255 : 0;
        break;
      case QORT_PIXEL_RGB565:
        out[0] = Widen(v16 >> 11, 31), out[1] = Widen((v16 >> 5) & 63, 63);
        out[2] = Widen(v16 & 31, 31), out[3] = 255;
        break;
      case QORT_PIXEL_RGBA8888: std::memcpy(out, data + i * 4, 4); break;
      case QORT_PIXEL_RGB888: std::memcpy(out, data + i * 3, 3), out[3] = 255; break;
      case QORT_PIXEL_I8: out[0] = out[1] = out[2] = data[i], out[3] = 255; break;
      case QORT_PIXEL_IA88: out[0] = out[1] = out[2] = data[i * 2], out[3] = data[i * 2 + 1]; break;
      default: return false;
    }
  }
  return true;
}

// ---- [load] --------------------------------------------------------------------------------

int QORTTextureLoadFromPointer(const void* image, GLuint* texName, QORTextureHeader* header,
                               bool allowDecompress, int loadFromLevel, const void* texPtr,
                               size_t byteSize, bool decodeCompressed) {
  *texName = 0;
  // Inspection checks everything in the data before a GL texture is made, so the upload loops
  // below can rely on each level lying within the data.
  QORTextureLayout l;
  CQORTString reason;
  // The header on its own first, so that the old-header warning comes before anything else.
  const uint8_t* bytes = static_cast<const uint8_t*>(image);
  // Same condition as in QORTInspectTexture: the size word may only be read if it is there.
  const bool headerReadable = image && (texPtr || byteSize >= 4);
  if (headerReadable && ReadLE32(bytes) == QORT_HEADER_SIZE_OLD) {
    QORTDebugPrint("QORTTextureLoadFromPointer warning: this is an old qor - you can use "
                   "QORTexTool to update its header.\n");
  }
  // These queries need a current GL context, even for an image that the inspection then refuses.
  const bool hasQORTC = QORTHasExtension("GL_VDR_texture_compression_qortc");
  // WebGL names the same ETC1 format its own way.
  const bool hasETC = QORTHasExtension("GL_OES_compressed_ETC1_RGB8_texture") ||
                      QORTHasExtension("GL_WEBGL_compressed_texture_etc1");
  if (QORTInspectTexture(image, byteSize, texPtr, &l, &reason) != 0) {
    QORTDebugPrint("%s", reason.c_str());
    return 1;
  }
  const QORTextureHeader& h = l.header;

  // How the data go to GL.
  GLenum format = GL_RGB, glType = 0, internalFormat = 0;
  uint32_t pixelBytes = 0;
  bool compressedUpload = false;
  bool twoBpp = false;
  const bool qortc = QORTIsQORTCType(l.pixelType, &twoBpp);
  if (l.compressed) {
    const bool hasExtension = qortc ? hasQORTC : hasETC;
    const char* name = qortc ? (twoBpp ? "QORTC2" : "QORTC4") : "ETC";
    // Three ways for compressed data: upload as it is, decode in software, or give up.
    // decodeCompressed forces decoding even if the driver has the format, and without a warning;
    // allowDecompress only serves as a fallback when the extension is missing.
    if (hasExtension && !decodeCompressed) {
      compressedUpload = true;
      if (qortc) {
        // A nonzero alphaMask in the header selects the RGBA variant.
        internalFormat = twoBpp ? (h.alphaMask ? GL_COMPRESSED_RGBA_QORTC_2BPPV1_VDR
                                               : GL_COMPRESSED_RGB_QORTC_2BPPV1_VDR)
                                : (h.alphaMask ? GL_COMPRESSED_RGBA_QORTC_4BPPV1_VDR
                                               : GL_COMPRESSED_RGB_QORTC_4BPPV1_VDR);
      } else {
        internalFormat = GL_ETC1_RGB8_OES;
      }
    } else if (allowDecompress || decodeCompressed) {
      format = GL_RGBA;
      glType = GL_UNSIGNED_BYTE;
      if (!decodeCompressed)
        QORTDebugPrint("QORTTextureLoadFromPointer warning: %s not supported. Converting to "
                       "RGBA8888 instead.\n", name);
    } else {
      QORTDebugPrint("QORTTextureLoadFromPointer error: %s not supported.\n", name);
      return 1;
    }
  } else {
    // The result needs no test, as QORTInspectTexture has already refused types that this function
    // does not know.
    UncompressedFormat(l.pixelType, &format, &glType, &pixelBytes);
  }

  // Rows are packed without padding. An RGB888 row of 3 pixels has 9 bytes, but with GL's default
  // alignment of 4 it would be read as 12 and the image would come out skewed. The setting stays
  // in force after the return.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Errors left by earlier calls are not ours (GL keeps at most one flag per kind of error).
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
  GLuint name = 0;
  glGenTextures(1, &name);
  const GLenum target = l.cubeMap ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
  glBindTexture(target, name);
  if (glGetError() != GL_NO_ERROR) {
    QORTDebugPrint("QORTTextureLoadFromPointer failed: glBindTexture() failed.\n");
    return 1;
  }

  for (uint32_t s = 0; s < l.surfaces; ++s) {
    const uint8_t* surface = l.data + uint64_t(s) * l.surfaceStride;
    // The six face constants are consecutive, starting at positive X, so the order of surfaces in
    // the data is the order of the faces.
    const GLenum face = l.cubeMap ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + s : GL_TEXTURE_2D;
    for (uint32_t j = 0; j < l.levels; ++j) {
      const QORTextureLayout::Level& lv = l.level[j];
      const uint8_t* data = surface + lv.offset;
      // File levels below loadFromLevel are skipped and the rest move down. With loadFromLevel 2,
      // levels 0 and 1 give -2 and -1, and level 2 becomes GL's level 0. The signed 64-bit type
      // lets the difference go negative instead of wrapping.
      const int64_t level = int64_t(j) - loadFromLevel;
      if (level < 0) continue;
      // A larger unsigned value would turn negative as GLsizei; the clamped one stays positive and
      // is left to GL to refuse.
      const GLsizei w = GLsizei(std::min<uint32_t>(lv.width, 0x7FFFFFFF));
      const GLsizei ht = GLsizei(std::min<uint32_t>(lv.height, 0x7FFFFFFF));
      bool ok = true;
      if (compressedUpload) {
        // The size cannot be clamped like the sides, since a wrong byte count would not match the
        // image; such a level counts as failed.
        ok = lv.size <= 0x7FFFFFFF;
        if (ok) {
          glCompressedTexImage2D(face, GLint(level), internalFormat, w, ht, 0, GLsizei(lv.size),
                                 data);
        }
      } else if (l.compressed) {
        // Four bytes per pixel, matching the GL_RGBA and GL_UNSIGNED_BYTE upload below. GL has
        // copied the pixels when glTexImage2D returns, so the buffer can be freed at once.
        uint8_t* rgba = static_cast<uint8_t*>(std::malloc(size_t(lv.width) * lv.height * 4));
        ok = rgba != nullptr;
        if (ok) {
          if (qortc) {
            QORTDecompressQORTC(data, twoBpp ? 1 : 0, lv.width, lv.height, rgba);
          } else {
            QORTDecompressETC(data, lv.width, lv.height, rgba);
          }
          glTexImage2D(face, GLint(level), GL_RGBA, w, ht, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
          std::free(rgba);
        }
      } else {
        glTexImage2D(face, GLint(level), GLint(format), w, ht, 0, format, glType, data);
      }
      // Asked after each level, so that loading stops at the first failed one; *texName is then
      // still 0.
      if (!ok || glGetError() != GL_NO_ERROR) {
        QORTDebugPrint("QORTTextureLoadFromPointer failed: glTexImage2D() failed.\n");
        return 1;
      }
    }
  }

  *texName = name;
  // The caller gets the header with its magic set and with the number of surfaces actually used:
  // an old cube map header reports 6 here.
  if (header) {
    *header = h;
    header->magic = QORT_MAGIC;
    header->surfaceCount = l.surfaces;
  }
  // GL's default minifying filter expects mip levels, and a texture with only its base level would
  // count as incomplete under it, hence GL_LINEAR for that case.
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER,
                  h.mipMapCount != 0 ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  return 0;
}

// A file that cannot be loaded returns 1 before the loader runs, so *texName is not written then.
// The null texPtr tells the loader that the pixel data follow the header in the same block. That
// block only has to last for the call, as GL keeps its own copy.
int QORTLoadTextureFile(const char* fileName, GLuint* texName, QORTextureHeader* header,
                        bool allowDecompress, int loadFromLevel, bool decodeCompressed) {
  CQORTResourceFile file(fileName);
  if (!file.IsLoaded()) return 1;
  return QORTTextureLoadFromPointer(file.Bytes(), texName, header, allowDecompress,
                                    loadFromLevel, nullptr, file.ByteSize(), decodeCompressed);
}
