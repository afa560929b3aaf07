// Software decoders for the compressed texture data of QOR files: QORTC (2 and 4 bits per
// pixel, blocks in twiddled order) and ETC1.
//
// Use:
//     std::vector<uint8_t> rgba(width * height * 4);
//     if (QORTDecompressQORTC(data, /*twoBpp=*/0, width, height, rgba.data())) ...
//     uint32_t used = QORTDecompressETC(data, width, height, rgba.data());
//
// Output is 32-bit RGBA (bytes R, G, B, A), rows from the top, no row padding: exactly
// width * height * 4 bytes are written. The texture loader uses these when the driver cannot
// take a compressed image as it is; qor-info uses them to write PNGs.
//
// Input sizes (bytes read from `data`; callers check them against what they hold):
//   QORTC: numX * numY * 8 with numX = max(2, width / bw), numY = max(2, height / 4), where
//          bw = 8 at 2 bpp and 4 at 4 bpp; see QORTCompressedSize.
//   ETC1:  one 8-byte block per started 4 x 4 tile, at least one; see QORTETCCompressedSize.
//
// What it does not do: no allocation beyond a small scratch block, no alpha for ETC1 (always
// 255), no ETC2. QORTC needs power-of-two dimensions and refuses others (returns false without
// writing). ETC1 accepts any size: partial tiles at the right and bottom edges are decoded and
// clipped, so nothing is written outside the width x height image.
#ifndef GLTOOLS_QORTDECOMPRESS_H
#define GLTOOLS_QORTDECOMPRESS_H

#include <cstddef>
#include <cstdint>

// True when width and height are both non-zero powers of two.
bool QORTIsPowerOfTwoSize(uint32_t width, uint32_t height);

// Bytes a QORTC level of width x height occupies (and the decoder reads); 0 when the size is not
// a power of two.
uint64_t QORTCompressedSize(bool twoBpp, uint32_t width, uint32_t height);

// Bytes the ETC1 decoder reads for width x height.
uint64_t QORTETCCompressedSize(uint32_t width, uint32_t height);

// Position of block (bx, by) in the twiddled block order of an image numX x numY blocks.
uint32_t QORTCTwiddle(uint32_t numY, uint32_t numX, uint32_t by, uint32_t bx);

// Decodes one QORTC level. twoBpp: 1 for 2 bits per pixel, 0 for 4. Returns false (and writes
// nothing) when width or height is not a power of two.
bool QORTDecompressQORTC(const void* data, int twoBpp, uint32_t width, uint32_t height,
                         uint8_t* outRGBA);

// Decodes one ETC1 level; returns the number of compressed bytes consumed.
uint32_t QORTDecompressETC(const void* data, uint32_t width, uint32_t height, uint8_t* outRGBA);

#endif  // GLTOOLS_QORTDECOMPRESS_H
