// Runs mox-view as a user does, for the viewer's program tests: the program copied into a
// folder of its own (its write path: screenshots land there), started with arguments, its
// standard output and error collected in files that the test can watch while it runs.
// While it runs the test talks to its window through XTest: keys, pointer moves, buttons and
// the wheel, and screenshots (F11) read back as images.
#pragma once

#include <sys/types.h>

#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <vector>

#include "content/ScreenshotImage.h"
#include "testsupport/ChildProgram.h"

namespace viewertest {

class ViewerRun {
 public:
  ViewerRun();   // makes the folder and copies the program into it
  ~ViewerRun();  // ends a program still running, removes the folder

  const std::string& Dir() const { return m_dir; }
  std::string File(const std::string& name) const { return m_dir + "/" + name; }

  // Starts the program; false when it cannot be started.
  bool Start(const std::vector<std::string>& args, bool withDisplay = true);
  // Waits for the program to end (at most `seconds`); its exit status, -1 if it did not end.
  int Wait(double seconds = 120);
  // Starts, waits, and gives the exit status.
  int Run(const std::vector<std::string>& args, bool withDisplay = true);

  std::string Out() const;  // standard output so far
  std::string Err() const;  // standard error so far
  // Waits until standard output or error holds `text` `count` times (at most `seconds`).
  bool WaitForText(const std::string& text, int count = 1, double seconds = 60) const;
  // The last line of standard output that contains `text` (empty when none).
  std::string LastLineWith(const std::string& text) const;

  // The window (found by its title while the program runs); 0 when it never showed one.
  bool FindWindow();
  Display* Dpy() const { return m_dpy; }
  void Key(unsigned long keysym);
  void MoveTo(int x, int y);          // in the window's client area (it sits at the origin)
  void Button(unsigned button, bool down);
  void Wheel(int notches);            // positive: away from the user
  // F11, then waits for the screenshot file and reads it. The program has drawn at least one
  // whole frame after everything sent before the previous Screenshot.
  bool Screenshot(MoxContent::RgbImage& out, std::string* why);
  // Two screenshots: everything sent before has been seen by a drawn frame.
  bool Settle();

 private:
  std::string m_dir;
  std::string m_program;
  std::unique_ptr<testsupport::ChildProgram> m_child;
  int m_shots = 0;
  Display* m_dpy = nullptr;
  Window m_window = 0;
};

// Reads a PNG or BMP file.
bool ReadImage(const std::string& path, MoxContent::RgbImage& out, std::string* why);
// Share of pixels with a channel differing by more than `tolerance`; 1 when the sizes differ.
double DifferingShare(const MoxContent::RgbImage& a, const MoxContent::RgbImage& b, int tolerance,
                      int* worst = nullptr);

}  // namespace viewertest
