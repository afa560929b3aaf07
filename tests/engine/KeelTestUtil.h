// Helpers shared by the engine's tests: a recorder of log lines and a QOR texture builder.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "keel/Logger.h"

namespace keeltest
{

// Records every log line while it lives (each line with its prefix and newline).
class LogRecorder
{
public:
    LogRecorder()
    {
        Keel::Logger::Instance().SetListener(
            [](int, const char* line, void* user) { static_cast<LogRecorder*>(user)->lines.emplace_back(line); },
            this);
    }
    ~LogRecorder() { Keel::Logger::Instance().SetListener(nullptr, nullptr); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    bool Contains(const std::string& text) const
    {
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }

    std::vector<std::string> lines;
};

// A QOR file of RGBA 8888 surfaces (pixel type 18), one level each: 1 surface for a 2D
// texture, 6 (positive X, negative X, positive Y, negative Y, positive Z, negative Z) for a
// cube map. `pixels` holds the surfaces one after another, rows bottom-up as GL takes them.
inline std::vector<uint8_t> MakeQorRGBA(uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels,
                                        bool cubeMap)
{
    const uint32_t surfaces = cubeMap ? 6 : 1;
    const uint32_t surfaceBytes = width * height * 4;
    const uint32_t words[13] = {
        52, height, width, 0, 18u | (cubeMap ? 0x1000u : 0u), surfaceBytes, 32,
        0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0xFF000000u, 0x21524F51u /* "QOR!" */, surfaces,
    };
    std::vector<uint8_t> file(52 + surfaces * surfaceBytes);
    for (int i = 0; i < 13; ++i)
    {
        const uint32_t w = words[i];
        const uint8_t le[4] = { uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24) };
        memcpy(&file[i * 4], le, 4);
    }
    memcpy(&file[52], pixels.data(), std::min<size_t>(pixels.size(), surfaces * surfaceBytes));
    return file;
}

} // namespace keeltest
