// qor-info: shows what a QOR texture file holds, for people who make textures.
//
//   qor-info FILE [--png OUT]
//
// Prints the header (size, pixel type, levels, surfaces, flags). With --png, writes the base
// level of every surface, decoded to RGBA without any GL context, as PNG: OUT itself for a
// single surface, OUT with "_0" .. "_5" before its extension for several. A file the texture
// loader would refuse prints the loader's reason and exits with status 1, as does a usage error.
//
// What it does not do: no conversion or repair of files, no PNG of mipmap levels below the base.
#include <png.h>  // PNG output (libpng)

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/QORTResourceFile.h"
#include "gltools/QORTTexture.h"
#include "program/ProgramInfo.h"

namespace {

const MoxProgram::Usage kUsage = {
    "qor-info", "FILE [--png OUT]",
    "Prints the header of a QOR texture file (size, pixel type, levels, surfaces, flags), or\n"
    "the loader's reason when it would refuse the file.\n",
    "  --png OUT                 also write the base level of each surface as PNG (OUT, or\n"
    "                            OUT with _0 .. _5 before its extension for several)\n"};

bool WritePng(const std::string& path, const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info;
  if (ok && setjmp(png_jmpbuf(png))) ok = false;  // libpng reports errors by jumping here
  else if (ok) {
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < h; ++y) {
      png_write_row(png, const_cast<png_bytep>(&rgba[size_t(y) * w * 4]));
    }
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0 && ok;
}

std::string SurfacePath(const std::string& out, uint32_t surface, uint32_t surfaces) {
  if (surfaces == 1) return out;
  const size_t slash = out.find_last_of('/');
  size_t dot = out.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = out.size();
  return out.substr(0, dot) + "_" + std::to_string(surface) + out.substr(dot);
}

}  // namespace

int main(int argc, char** argv) {
  if (MoxProgram::AnswerHelpOrVersion(argc, argv, kUsage)) return MoxProgram::kExitSuccess;
  MoxProgram::TakeVerbose(argc, argv);  // accepted: it prints no progress of its own
  const char* path = nullptr;
  const char* png = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--png") == 0) {
      if (i + 1 >= argc) return MoxProgram::UsageError(kUsage.name, "--png needs a file name");
      if (png) return MoxProgram::UsageError(kUsage.name, "--png given twice");
      png = argv[++i];
    } else if (argv[i][0] == '-') {
      return MoxProgram::UsageError(kUsage.name, "unknown option '%s'", argv[i]);
    } else if (path) {
      return MoxProgram::UsageError(kUsage.name, "more than one FILE");
    } else {
      path = argv[i];
    }
  }
  if (!path) return MoxProgram::UsageError(kUsage.name, "no FILE given");

  CQORTResourceFile::SetReadPath(nullptr);  // the name as given
  CQORTResourceFile file(path);
  if (!file.IsLoaded()) {
    std::fprintf(stderr, "qor-info: cannot read %s\n", path);
    return 1;
  }
  QORTextureLayout l;
  CQORTString reason;
  if (QORTInspectTexture(file.Bytes(), file.ByteSize(), nullptr, &l, &reason) != 0) {
    std::fprintf(stderr, "qor-info: %s refused: %s", path, reason.c_str());
    return 1;
  }
  const QORTextureHeader& h = l.header;
  std::printf("file:        %s (%u bytes)\n", path, file.ByteSize());
  std::printf("header:      %u bytes%s\n", h.headerSize, l.oldHeader ? " (old header)" : "");
  std::printf("size:        %u x %u\n", h.width, h.height);
  std::printf("pixel type:  %u (%s), %u bits per pixel\n", l.pixelType,
              QORTPixelTypeName(l.pixelType), h.bitCount);
  std::printf("levels:      %u (mipMapCount %u)\n", l.levels, h.mipMapCount);
  std::printf("surfaces:    %u%s\n", l.surfaces, l.cubeMap ? " (cube map)" : "");
  std::printf("flags:       0x%08x%s%s%s\n", h.flags, (h.flags & QORT_FLAG_MIPMAP) ? " mipmaps" : "",
              l.twiddled ? " twiddled" : "", l.cubeMap ? " cubemap" : "");
  std::printf("data size:   %u bytes per surface\n", h.dataSize);
  std::printf("alpha mask:  0x%08x\n", h.alphaMask);
  for (uint32_t j = 0; j < l.levels; ++j) {
    std::printf("  level %-2u   %u x %u, %llu bytes at %llu\n", j, l.level[j].width,
                l.level[j].height, static_cast<unsigned long long>(l.level[j].size),
                static_cast<unsigned long long>(l.level[j].offset));
  }
  if (!png) return 0;
  for (uint32_t s = 0; s < l.surfaces; ++s) {
    std::vector<uint8_t> rgba(size_t(h.width) * h.height * 4);
    const std::string out = SurfacePath(png, s, l.surfaces);
    if (!QORTDecodeLevelRGBA(l, s, 0, rgba.data()) || !WritePng(out, rgba, h.width, h.height)) {
      std::fprintf(stderr, "qor-info: cannot write %s\n", out.c_str());
      return 1;
    }
    std::printf("wrote %s\n", out.c_str());
  }
  return 0;
}
