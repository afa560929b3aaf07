// Keel::RenderPath: how the renderer draws (see keel/Renderer.h for what each path does), and
// the one place the engine reads its setting from the process's environment.
//
// Every world takes its path from its WorldDesc, whose default is RenderPathFromEnvironment():
// the environment variable KEEL_RENDER_PATH, read on the first call only, so that every world
// and every reload of a run draws the same way and a misspelt name is reported once. A world
// made with another path in its desc, or Renderer::SetPath, overrides it.
#pragma once

namespace Keel
{

enum class RenderPath
{
    Written,    // the general shader with its light loop, queue order, every upload per batch
    Tuned,      // the default: specialised variants, front to back, no redundant state change
    OneColour,  // the tuned path with one flat colour: the floor of a frame's cost
};

// The path a KEEL_RENDER_PATH value names: "written", "tuned" or "one-colour". False for any
// other text; null and "" name the default, tuned.
bool RenderPathNamed(const char* name, RenderPath* out);

// The path KEEL_RENDER_PATH names, read once per process: tuned when it is unset, and tuned
// with one warning on the engine's log when it names no path.
RenderPath RenderPathFromEnvironment();

} // namespace Keel
