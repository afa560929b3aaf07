// ViewerOptions: what mox-view takes besides the shell's own options.
//
//   FILE.MOX           the scene to show (exactly one)
//   -hold=FRAME        show this animation frame (a number from 0; fractions blend keys) and
//                      nothing else, every frame the same picture
//   -camera=N|orbit    start with the scene's camera N (from 0) or the orbit camera; the
//                      default is the scene's first camera, or the orbit camera without one
//   -rate=FPS          play the animation at FPS frames per second, whatever the file says
//                      ("-fps" is the shell's: the frame rate of a recording)
//   -orbit=YAW,PITCH,DISTANCE[,X,Y,Z]
//                      start with the orbit camera looking at (X, Y, Z) (default: the centre
//                      of the scene) from DISTANCE away, YAW degrees about the up axis from
//                      +z towards +x and PITCH degrees above the horizon; the viewer prints
//                      this option for the view the user turned to
//   -loops=N           a recording ("-record", the shell's) lasts N loops of the animation
//                      (default 1)
//   -seconds=S         a recording lasts S seconds (default: the loops; a scene without
//                      animation, or a held frame, kStillSeconds)
//
// Option names match in any letter case, as the shell's do. Options the viewer does not know
// are the shell's (and are ignored there when it does not know them either).
//
// The scene file is taken from the program's own arguments as the process got them (the one
// argument that does not start with '-', or any after "--"; QORShell::Argument), not from the
// shell's option list, which splits its text at spaces: a path with spaces in it stays whole.
//
// Does not: check the file (loading does) or a camera number against the scene.
#pragma once

#include <string>
#include <vector>

#include "shell/ShellPlatform.h"

namespace Viewer {

struct ViewerOptions {
  std::string file;
  bool hold = false;
  float holdFrame = 0.0f;
  bool orbitFirst = false;     // -camera=orbit
  int camera = -1;             // -camera=N, -1 when not given
  float fps = 0.0f;            // -rate, 0 when not given
  bool orbitGiven = false;     // -orbit
  float orbit[6] = {};         // yaw and pitch (degrees), distance, target
  bool orbitTarget = false;    // -orbit named the target
  int loops = 1;               // -loops
  double seconds = 0.0;        // -seconds, 0 when not given
};

// How long a recording of a still picture lasts when -seconds does not say.
constexpr double kStillSeconds = 5.0;

// Reads the dash options from the shell's list and the file from `arguments` (the program's
// arguments after its name). False with one line in `why` for a value the viewer cannot use,
// a second scene file, or none.
bool ReadViewerOptions(const ShellOption* options, int count, const std::vector<std::string>& arguments,
                       ViewerOptions& out, std::string* why);

}  // namespace Viewer
