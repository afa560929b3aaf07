// Screen capture: reading the frame back and saving it as an uncompressed 24-bit BMP file,
// "<write path><prefix>NNNN.bmp" with the first free number.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/QORShell.h"
#include "shell/ShellPlatform.h"

namespace {

constexpr uint32_t kBmpHeaderSize = 54;
constexpr int kMaxNumber = 10000;

// Bytes of one BMP row: width x 3 rounded up to a multiple of 4; 0 when it does not fit.
size_t PaddedStride(int width) {
  if (width <= 0 || static_cast<size_t>(width) > (SIZE_MAX - 3) / 3) return 0;
  return (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
}

void Put16(unsigned char* at, uint16_t v) {
  at[0] = static_cast<unsigned char>(v);
  at[1] = static_cast<unsigned char>(v >> 8);
}

void Put32(unsigned char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

bool Exists(const char* name) {
  FILE* f = fopen(name, "rb");
  if (!f) return false;
  fclose(f);
  return true;
}

}  // namespace

bool QORShell::GrabFrame(int width, int height, unsigned char** buffer) {
  *buffer = nullptr;
  size_t stride = PaddedStride(width);
  if (stride == 0 || height <= 0 || static_cast<size_t>(height) > SIZE_MAX / 4 / stride) return false;
  *buffer = static_cast<unsigned char*>(calloc(static_cast<size_t>(height), stride));
  if (!*buffer) return false;
  size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  unsigned char* rgba = static_cast<unsigned char*>(calloc(pixels, 4));
  if (!rgba) return false;
  bool ok = m_platform && m_platform->graphics &&
            m_platform->graphics->ReadPixels(width, height, rgba);
  if (ok) {
    unsigned char* out = *buffer;
    for (size_t i = 0; i < pixels; ++i) {
      out[3 * i + 0] = rgba[4 * i + 2];
      out[3 * i + 1] = rgba[4 * i + 1];
      out[3 * i + 2] = rgba[4 * i + 0];
    }
  }
  free(rgba);
  return ok;
}

int QORShell::WriteBitmap(const char* prefix, const unsigned char* buffer, char* pathOut) {
  const int width = m_prefs->width;
  const int height = m_prefs->height;
  const size_t stride = PaddedStride(width);
  if (!buffer || stride == 0 || height <= 0 ||
      static_cast<size_t>(height) > (UINT32_MAX - kBmpHeaderSize) / stride) {
    DebugOutput("QORShell: Cannot save a %i x %i screen dump.\n", width, height);
    return 1;
  }
  if (m_platform && m_platform->window && m_platform->window->SaveScreenshot(prefix, buffer, width, height)) {
    if (pathOut) pathOut[0] = 0;
    return 0;
  }
  const uint32_t imageSize = static_cast<uint32_t>(stride * static_cast<size_t>(height));
  const char* dir = GetText(TextPref::WritePath);
  if (!dir) dir = "";
  if (!prefix) prefix = "";
  const size_t size = strlen(dir) + 200;
  char* name = static_cast<char*>(malloc(size));
  if (!name) return 1;

  bool found = false;
  for (int i = 0; i < kMaxNumber; ++i) {
    int len = snprintf(name, size, "%s%s%04d.bmp", dir, prefix, i);
    if (len < 0 || static_cast<size_t>(len) >= size) {
      // A prefix this long would give a cut name: refuse rather than write another file.
      DebugOutput("QORShell: Screen dump prefix \"%s\" is too long.\n", prefix);
      free(name);
      return 1;
    }
    if (!Exists(name)) {
      found = true;
      break;
    }
  }
  if (!found) {
    snprintf(name, size, "%s%s0000.bmp", dir, prefix);
    DebugOutput("QORShell: *WARNING* : Overwriting %s\n", name);
  }
  if (pathOut) memcpy(pathOut, name, strlen(name) + 1);

  // The picture is written under a temporary name beside its own and renamed into place once
  // whole, so a failed write (a full disk) leaves no cut file, and the picture it would have
  // overwritten stays as it was.
  const size_t partSize = strlen(name) + sizeof ".part";
  char* part = static_cast<char*>(malloc(partSize));
  if (!part) {
    free(name);
    return 1;
  }
  snprintf(part, partSize, "%s.part", name);
  FILE* file = fopen(part, "wb");
  if (!file) {
    DebugOutput("QORShell: Failed to open \"%s\" for writing screen dump: %s.\n", name, strerror(errno));
    free(part);
    free(name);
    return 1;
  }
  unsigned char header[kBmpHeaderSize] = {};
  header[0] = 'B';
  header[1] = 'M';
  Put32(header + 2, kBmpHeaderSize + imageSize);
  Put16(header + 6, 0);
  Put16(header + 8, 0);
  Put32(header + 10, kBmpHeaderSize);
  Put32(header + 14, 40);
  Put32(header + 18, static_cast<uint32_t>(width));
  Put32(header + 22, static_cast<uint32_t>(height));
  Put16(header + 26, 1);
  Put16(header + 28, 24);
  Put32(header + 30, 0);
  Put32(header + 34, imageSize);
  // Resolution, colours used and important colours stay 0.
  bool written = fwrite(header, 1, sizeof header, file) == sizeof header;

  const size_t row = static_cast<size_t>(width) * 3;
  if (row == stride) {
    written = written && fwrite(buffer, 1, imageSize, file) == imageSize;
  } else {
    static const unsigned char kZeros[3] = {0, 0, 0};
    for (int y = 0; y < height && written; ++y) {
      written = fwrite(buffer + row * static_cast<size_t>(y), 1, row, file) == row &&
                fwrite(kZeros, 1, stride - row, file) == stride - row;
    }
  }
  int error = written ? 0 : errno;
  if (fclose(file) != 0 && written) {
    written = false;
    error = errno;
  }
  if (written && rename(part, name) != 0) {
    written = false;
    error = errno;
  }
  if (!written) remove(part);
  // The line a user reads to find the picture, or why there is none.
  if (written) {
    DebugOutput("QORShell: Saved screenshot %s\n", name);
  } else {
    DebugOutput("QORShell: Failed to write screen dump \"%s\": %s.\n", name, strerror(error ? error : EIO));
  }
  free(part);
  free(name);
  return written ? 0 : 1;
}
