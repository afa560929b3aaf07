// Keel::RenderPath: the names of the paths and the one read of KEEL_RENDER_PATH.
#include "keel/RenderPath.h"

#include <cstdlib>  // getenv
#include <cstring>

#include "keel/Logger.h"

namespace Keel
{

namespace
{

// Maps the environment variable to a render path once and keeps the answer for the whole run.
RenderPath ReadEnvironment()
{
    const char* name = getenv("KEEL_RENDER_PATH");
    RenderPath path = RenderPath::Tuned;
    // An unknown name leaves path at Tuned; an unset or empty variable means tuned without a
    // warning.
    if (!RenderPathNamed(name, &path))
        Logger::Instance().Write(LogWarning, "KEEL_RENDER_PATH=%s names no render path (written, tuned, one-colour); drawing the tuned path.", name);
    return path;
}

} // namespace

bool RenderPathNamed(const char* name, RenderPath* out)
{
    if (!name || !*name || strcmp(name, "tuned") == 0)
        *out = RenderPath::Tuned;
    else if (strcmp(name, "written") == 0)
        *out = RenderPath::Written;
    else if (strcmp(name, "one-colour") == 0)
        *out = RenderPath::OneColour;
    else
        return false;
    return true;
}

RenderPath RenderPathFromEnvironment()
{
    // Initialised on the first call only, so later changes to the environment have no effect.
    static const RenderPath path = ReadEnvironment();
    return path;
}

} // namespace Keel
