// QOR texture files: the header, a check of an image in memory against everything the loader
// needs, and the loader that turns the image into one GL texture (2D or cube map).
//
// Use (with a current GL context):
//     GLuint tex = 0;
//     QORTextureHeader header;
//     if (QORTLoadTextureFile("wood.qor", &tex, &header, /*allowDecompress=*/true, 0)) fail();
//
// A QOR file is one little-endian header (52 bytes; 44 for the old header without magic and
// surface count) followed by the pixel data of every surface, each surface its levels from the
// base level down, packed without row padding. Uncompressed types are uploaded as they are.
// QORTC (2 and 4 bpp) and ETC1 are uploaded compressed when the driver names the matching
// extension, otherwise decoded to RGBA8888 in software if the caller allows it. The loader
// prints its messages (refusals and warnings) with QORTDebugPrint.
//
// Before any texture is created the image is checked: a buffer shorter than the header, the
// surfaces and their levels say; QORTC images whose size is not a power of two; more than 31
// mipmap levels below the base or more than 6 surfaces are refused with a message. Pixel types
// 12 and 13 are the same QORTC data as 24 and 25 and are treated exactly like them.
//
// What it does not do: no NPOT or wrap-mode handling, no mipmap generation, no texture
// deletion on a failure after the texture was created (it stays bound; the name is not
// returned), no decoding on the GL side of formats the driver lacks other than the three above.
#ifndef GLTOOLS_QORTTEXTURE_H
#define GLTOOLS_QORTTEXTURE_H

#include <GLES2/gl2.h>

#include <cstddef>
#include <cstdint>

#include "foundation/QORTString.h"

// The 13 little-endian words at the start of a QOR file.
struct QORTextureHeader {
  uint32_t headerSize;    // 52, or 44 for the old header that ends after alphaMask
  uint32_t height;        // pixels of the base level
  uint32_t width;
  uint32_t mipMapCount;   // levels below the base level
  uint32_t flags;         // low byte: pixel type; QORT_FLAG_* bits
  uint32_t dataSize;      // bytes of one surface, all of its levels
  uint32_t bitCount;      // bits per pixel
  uint32_t redMask;
  uint32_t greenMask;
  uint32_t blueMask;
  uint32_t alphaMask;     // not 0: the image has alpha (chooses RGBA over RGB QORTC formats)
  uint32_t magic;         // "QOR!"; not checked when loading
  uint32_t surfaceCount;  // 0: 6 for a cube map, else 1
};

constexpr uint32_t QORT_HEADER_SIZE = 52;
constexpr uint32_t QORT_HEADER_SIZE_OLD = 44;
constexpr uint32_t QORT_MAGIC = 0x21524F51u;  // the bytes 'Q', 'O', 'R', '!' read as a little-endian word

constexpr uint32_t QORT_FLAG_PIXEL_TYPE_MASK = 0xFF;
constexpr uint32_t QORT_FLAG_MIPMAP = 0x100;
constexpr uint32_t QORT_FLAG_TWIDDLE = 0x200;
constexpr uint32_t QORT_FLAG_CUBEMAP = 0x1000;

constexpr uint32_t QORT_PIXEL_QORTC2_OLD = 12;  // same data as QORT_PIXEL_QORTC2
constexpr uint32_t QORT_PIXEL_QORTC4_OLD = 13;  // same data as QORT_PIXEL_QORTC4
constexpr uint32_t QORT_PIXEL_RGBA4444 = 16;
constexpr uint32_t QORT_PIXEL_RGBA5551 = 17;
constexpr uint32_t QORT_PIXEL_RGBA8888 = 18;
constexpr uint32_t QORT_PIXEL_RGB565 = 19;
constexpr uint32_t QORT_PIXEL_RGB555 = 20;      // never loaded
constexpr uint32_t QORT_PIXEL_RGB888 = 21;
constexpr uint32_t QORT_PIXEL_I8 = 22;
constexpr uint32_t QORT_PIXEL_IA88 = 23;
constexpr uint32_t QORT_PIXEL_QORTC2 = 24;
constexpr uint32_t QORT_PIXEL_QORTC4 = 25;
constexpr uint32_t QORT_PIXEL_ETC = 54;

constexpr uint32_t QORT_MAX_SURFACES = 6;
constexpr uint32_t QORT_MAX_MIPMAP_COUNT = 31;

// GL internal formats of the QORTC extension (GL_VDR_texture_compression_qortc).
constexpr GLenum GL_COMPRESSED_RGB_QORTC_4BPPV1_VDR = 0x8C00;
constexpr GLenum GL_COMPRESSED_RGB_QORTC_2BPPV1_VDR = 0x8C01;
constexpr GLenum GL_COMPRESSED_RGBA_QORTC_4BPPV1_VDR = 0x8C02;
constexpr GLenum GL_COMPRESSED_RGBA_QORTC_2BPPV1_VDR = 0x8C03;

// What a checked image looks like; filled by QORTInspectTexture.
struct QORTextureLayout {
  QORTextureHeader header;     // as read; an old header has magic and surfaceCount 0
  uint32_t pixelType;
  uint32_t surfaces;           // surfaces that load
  uint32_t levels;             // levels per surface, base included
  bool oldHeader, cubeMap, twiddled, compressed;
  const uint8_t* data;         // pixel data of surface 0
  uint64_t surfaceStride;      // dataSize
  struct Level {
    uint32_t width, height;
    uint64_t offset;           // from the surface's start
    uint64_t size;             // bytes the loader steps over
  };
  Level level[QORT_MAX_MIPMAP_COUNT + 1];
};

// True for the QORTC pixel types (12, 13, 24, 25); twoBpp tells the rate.
bool QORTIsQORTCType(uint32_t pixelType, bool* twoBpp = nullptr);

// Checks an image in memory without touching GL: header, twiddling, pixel type, QORTC sizes
// and that every level of every surface lies inside the bytes given. byteSize counts the
// bytes readable at texPtr when it is given, otherwise at image (header included). Returns 0,
// or 1 with the loader's message for the first fault in *reason (when not null).
int QORTInspectTexture(const void* image, size_t byteSize, const void* texPtr,
                       QORTextureLayout* layout, CQORTString* reason);

// A short name of a pixel type ("RGBA8888", "QORTC 4bpp", "ETC1", ...; "unknown" otherwise).
const char* QORTPixelTypeName(uint32_t pixelType);

// One level of a checked image as RGBA8888 (rows from the top), without GL: uncompressed
// types are widened as GL would show them (luminance to grey, missing alpha 255), compressed
// ones go through the software decoders. Returns false for a type the loader refuses.
bool QORTDecodeLevelRGBA(const QORTextureLayout& layout, uint32_t surface, uint32_t level,
                         uint8_t* outRGBA);

// Loads an image in memory (header first) into a new GL texture. texPtr: the pixel data, or
// null when they follow the header. byteSize as for QORTInspectTexture. loadFromLevel: the
// first level uploaded (as GL level 0); the levels above it are stepped over.
// decodeCompressed: compressed data are decoded to RGBA8888 (silently) even where GL takes them
// as they are; for a renderer in software, which samples a compressed texture far more slowly
// than a plain one and gains nothing from its size.
int QORTTextureLoadFromPointer(const void* image, GLuint* texName, QORTextureHeader* header,
                               bool allowDecompress, int loadFromLevel, const void* texPtr,
                               size_t byteSize, bool decodeCompressed = false);

// Opens fileName through the read path and loads it; 1 without a message when it cannot be
// opened.
int QORTLoadTextureFile(const char* fileName, GLuint* texName, QORTextureHeader* header,
                        bool allowDecompress, int loadFromLevel, bool decodeCompressed = false);

#endif  // GLTOOLS_QORTTEXTURE_H
