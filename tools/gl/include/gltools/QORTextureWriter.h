// QOR texture writing: a header plus levels, built from RGBA8888 pictures in any pixel type the
// loader takes, with simple encoders for ETC1 and QORTC (2 and 4 bpp).
//
// Use:
//     QORTextureWriterDesc desc;               // defaults: RGBA8888, one surface, no mipmaps
//     desc.pixelType = QORT_PIXEL_ETC;
//     desc.width = 256; desc.height = 256;
//     desc.mipmaps = true;                     // full chain down to 1 x 1 (2 x 2 box filter)
//     const uint8_t* faces[1] = {rgba};        // width * height * 4 bytes, rows from the top
//     std::vector<uint8_t> file;
//     CQORTString error;
//     if (!QORTEncodeTexture(desc, faces, &file, &error)) fail(error);
//     // or QORTWriteTextureFile("wood.qor", desc, faces, &error);
//
// The encoders aim for valid data whose decoding resembles the picture, not for quality:
//   ETC1   per 4 x 4 block the better of the two splits and of the individual and differential
//          base colours, the best modifier table per half and the nearest modifier per pixel;
//          large pictures are encoded on all the machine's cores (the calling thread alone
//          where no thread can be started), with vector instructions on x86-64 processors
//          that have AVX2 and FMA.
//   QORTC  per block the mean colours of its darker and brighter pixels as colours A and B
//          (mode 0, opaque or translucent as the alpha asks), then per pixel the modulation
//          weight that brings the decoded colour closest to the picture.
// Small levels follow the loader's minimums (a QORTC level always has at least 2 x 2 blocks,
// an ETC1 level at least one block); the picture is repeated to fill them.
//
// What it does not do: no twiddling of uncompressed data, no dithering, no sRGB handling, no
// RGB555 (the loader refuses it; QORTSerializeTexture writes any header for such tests).
#ifndef GLTOOLS_QORTEXTUREWRITER_H
#define GLTOOLS_QORTEXTUREWRITER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/QORTString.h"
#include "gltools/QORTTexture.h"

struct QORTextureWriterDesc {
  uint32_t pixelType = QORT_PIXEL_RGBA8888;
  uint32_t width = 0;
  uint32_t height = 0;
  bool cubeMap = false;       // six faces, in the order +X, -X, +Y, -Y, +Z, -Z
  bool mipmaps = false;       // write every level down to 1 x 1
  bool alpha = true;          // keep alpha where the type can (alphaMask, QORTC RGBA formats)
  bool oldHeader = false;     // the 44-byte header without magic and surface count
  bool writeSurfaceCount = true;  // false: surfaceCount 0 (the loader infers 1 or 6)
};

// Encodes the faces (an array of 1 pointer, or of 6 for a cube map; a null pointer is refused)
// into a complete QOR file in *file.
bool QORTEncodeTexture(const QORTextureWriterDesc& desc, const uint8_t* const* faces,
                       std::vector<uint8_t>* file, CQORTString* error);
// The same, written to path (not through the read path).
bool QORTWriteTextureFile(const char* path, const QORTextureWriterDesc& desc,
                          const uint8_t* const* faces, CQORTString* error);

// A file of exactly this header (headerSize bytes of it) followed by the given bytes.
std::vector<uint8_t> QORTSerializeTexture(const QORTextureHeader& header, const void* data,
                                          size_t size);

// Bytes the loader steps over for one level (with its minimum sizes for compressed types).
uint64_t QORTLevelByteSize(uint32_t pixelType, uint32_t bitCount, uint32_t width, uint32_t height);
// Bits per pixel of a pixel type (0 for an unknown one).
uint32_t QORTBitsPerPixel(uint32_t pixelType);

// One level in a pixel type from RGBA8888; false for a type or size it cannot write.
bool QORTEncodeLevel(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t pixelType,
                     bool alpha, std::vector<uint8_t>* out);

// Which code the ETC1 encoder runs: the fastest this processor has (vector instructions where
// it has them), or the portable code that runs anywhere. Both write the same bytes.
enum QORTEncoderCode { QORT_ENCODER_FASTEST, QORT_ENCODER_PORTABLE };

// The encoders on their own. ETC1 writes QORTETCCompressedSize(width, height) bytes; QORTC
// writes QORTCompressedSize(twoBpp, width, height) bytes and needs power-of-two sizes.
void QORTEncodeETC1(const uint8_t* rgba, uint32_t width, uint32_t height, uint8_t* out,
                    QORTEncoderCode code = QORT_ENCODER_FASTEST);
bool QORTEncodeQORTC(const uint8_t* rgba, uint32_t width, uint32_t height, bool twoBpp,
                     bool alpha, uint8_t* out);

// The next mipmap level of an RGBA8888 picture (2 x 2 box filter, sizes halved down to 1).
std::vector<uint8_t> QORTDownsampleRGBA(const uint8_t* rgba, uint32_t width, uint32_t height);

#endif  // GLTOOLS_QORTEXTUREWRITER_H
