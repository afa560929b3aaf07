// BMP decoding with checked reads, PNG encoding with libpng.
#include "content/ScreenshotImage.h"

#include <png.h>  // PNG encoder

#include <cstdio>
#include <cstring>
#include <utility>

namespace MoxContent {
namespace {

// Both decoders turn a file held in memory into an RgbImage of tightly packed RGB bytes, top row
// first, and WritePng expects that same layout. They empty the output first and check the
// dimensions before allocating pixels; a failure returns false through Fail, with a reason if the
// caller passed a string. Nothing is kept between calls.
bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// BMP fields sit at unaligned offsets such as 10 and 18, so the bytes are copied rather than read
// through a cast pointer. The caller must ensure that four bytes are readable.
uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);  // the file is little-endian, like every host we build for
  return v;
}
int32_t I32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t U16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

}  // namespace

bool DecodeBmp(const uint8_t* data, size_t size, RgbImage& out, std::string* error) {
  out = RgbImage{};
  if (!data || size < 54) return Fail(error, "not a BMP file: shorter than its 54-byte header");
  if (data[0] != 'B' || data[1] != 'M') return Fail(error, "not a BMP file: no 'BM' signature");
  const uint32_t pixelOffset = U32(data + 10);
  const uint32_t infoSize = U32(data + 14);
  const int32_t width = I32(data + 18);
  const int32_t rawHeight = I32(data + 22);
  const uint16_t planes = U16(data + 26);
  const uint16_t bits = U16(data + 28);
  const uint32_t compression = U32(data + 30);
  // The subtraction cannot wrap, because size is already known to be at least 54.
  if (infoSize < 40 || infoSize > size - 14) return Fail(error, "unsupported BMP information header");
  if (planes != 1 || (bits != 24 && bits != 32) || compression != 0)
    return Fail(error, "unsupported BMP: only uncompressed 24- and 32-bit images are read");
  // INT32_MIN is refused because negating it below would overflow.
  if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) return Fail(error, "BMP has no pixels");
  const bool topDown = rawHeight < 0;
  const int32_t height = topDown ? -rawHeight : rawHeight;
  if (width > kMaxImageSide || height > kMaxImageSide) return Fail(error, "BMP is larger than 16384 pixels on a side");
  const size_t bytesPerPixel = bits / 8;
  // Rows are padded to a multiple of four bytes: three 24-bit pixels take 9 bytes, stored as 12.
  const size_t stride = (static_cast<size_t>(width) * bytesPerPixel + 3) & ~static_cast<size_t>(3);
  const size_t pixelBytes = stride * static_cast<size_t>(height);
  // The offset is tested first so that size - pixelOffset cannot wrap; comparing against the
  // difference also avoids overflowing a sum.
  if (pixelOffset > size || pixelBytes > size - pixelOffset) return Fail(error, "BMP is truncated: pixel rows missing");

  out.width = width;
  out.height = height;
  out.rgb.resize(static_cast<size_t>(width) * height * 3);
  for (int32_t y = 0; y < height; ++y) {
    // A positive height means the bottom row is stored first: with height 4, output row 0 comes
    // from file row 3.
    const int32_t fileRow = topDown ? y : height - 1 - y;
    const uint8_t* src = data + pixelOffset + stride * static_cast<size_t>(fileRow);
    uint8_t* dst = out.rgb.data() + static_cast<size_t>(y) * width * 3;
    for (int32_t x = 0; x < width; ++x, src += bytesPerPixel, dst += 3) {
      // BMP stores blue first, so the channels are swapped. The fourth byte of a 32-bit pixel is
      // skipped.
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
  }
  return true;
}

bool WritePng(const char* path, const RgbImage& image, std::string* error) {
  // libpng reads rows by the stated dimensions, so a shorter buffer would be read past its end.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() != static_cast<size_t>(image.width) * image.height * 3)
    return Fail(error, "image has no pixels or the wrong size");
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&png, path, 0, image.rgb.data(), 0, nullptr)) {
    // The message lives inside png, so it is copied before the image is freed.
    const std::string why = std::string("cannot write ") + path + ": " + png.message;
    png_image_free(&png);
    return Fail(error, why);
  }
  return true;
}

bool DecodePng(const uint8_t* data, size_t size, RgbImage& out, std::string* error) {
  out = RgbImage();
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!data || !png_image_begin_read_from_memory(&png, data, size))
    return Fail(error, std::string("not a readable PNG image: ") + (data ? png.message : "no data"));
  if (png.width == 0 || png.height == 0 || png.width > kMaxImageSide || png.height > kMaxImageSide) {
    png_image_free(&png);
    return Fail(error, "PNG image size out of range");
  }
  png.format = PNG_FORMAT_RGB;  // any colour type is converted; alpha is composed on black
  RgbImage img;
  img.width = static_cast<int>(png.width);
  img.height = static_cast<int>(png.height);
  // PNG_IMAGE_SIZE depends on the format, which must be set beforehand; 5 by 2 pixels in RGB need
  // 30 bytes.
  img.rgb.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, img.rgb.data(), 0, nullptr)) {
    const std::string why = std::string("damaged PNG image: ") + png.message;
    png_image_free(&png);
    return Fail(error, why);
  }
  // Decoding into a local image means that damaged data leaves `out` empty, not half filled.
  out = std::move(img);
  return true;
}

}  // namespace MoxContent
