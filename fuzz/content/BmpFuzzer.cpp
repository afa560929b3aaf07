// BMP screenshot decoder (mox-bmp2png's reader). Besides memory errors it checks that an
// accepted image has sides within the limit and exactly width x height RGB pixels, and that a
// refused one leaves no pixels behind.
#include "content/ScreenshotImage.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MoxContent::RgbImage image;
  std::string why;
  if (MoxContent::DecodeBmp(data, size, image, &why)) {
    if (image.width <= 0 || image.height <= 0 || image.width > MoxContent::kMaxImageSide ||
        image.height > MoxContent::kMaxImageSide ||
        image.rgb.size() != static_cast<size_t>(image.width) * image.height * 3)
      std::abort();
  } else if (!image.rgb.empty() || why.empty()) {
    std::abort();
  }
  return 0;
}
