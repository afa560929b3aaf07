// The viewer tests' program runner.
#include "ViewerRun.h"

#include <unistd.h>

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "foundation/Files.h"
#include "testsupport/ChildProgram.h"
#include "testsupport/ProgramWindows.h"

namespace viewertest {

namespace fs = std::filesystem;

// Runs a private copy of the program in a temporary folder and drives it through X. Start replaces
// the child and resets the screenshot count and window. FindWindow must succeed before Key,
// MoveTo, Button, Wheel or Screenshot, since it opens the display they share and gives the window
// the focus. Screenshot sends a key, then polls the folder for the numbered file. The free
// functions at the end load and compare the resulting images.
ViewerRun::ViewerRun() {
  std::string t = (fs::temp_directory_path() / "mox-view-test-XXXXXX").string();
  // mkdtemp replaces the X's inside t itself, so t holds the real folder name only after the call.
  m_dir = mkdtemp(t.data()) ? t : std::string();
  m_program = File("mox-view");
  fs::copy_file(MOX_VIEW, m_program);
  fs::permissions(m_program, fs::perms::owner_all);
}

// The child goes first, so that no running program still uses the folder being removed. The
// error_code overload keeps a failed removal from throwing out of the destructor.
ViewerRun::~ViewerRun() {
  m_child.reset();
  if (m_dpy) XCloseDisplay(m_dpy);
  std::error_code ec;
  fs::remove_all(m_dir, ec);
}

bool ViewerRun::Start(const std::vector<std::string>& args, bool withDisplay) {
  m_child = std::make_unique<testsupport::ChildProgram>(m_dir);
  testsupport::ChildOptions options;
  options.display = withDisplay;
  options.separateErr = true;
  m_shots = 0;
  m_window = 0;
  return m_child->Start(m_program, args, options);
}

int ViewerRun::Wait(double seconds) { return m_child ? m_child->Wait(seconds) : -1; }

// A start that fails also gives -1, the same value as a program that did not end in time.
int ViewerRun::Run(const std::vector<std::string>& args, bool withDisplay) {
  return Start(args, withDisplay) ? Wait() : -1;
}

std::string ViewerRun::Out() const { return m_child ? m_child->Out() : std::string(); }
std::string ViewerRun::Err() const { return m_child ? m_child->Err() : std::string(); }

bool ViewerRun::WaitForText(const std::string& text, int count, double seconds) const {
  return m_child && m_child->WaitForText(text, count, seconds);
}

// Searches from the end and cuts at the newlines on both sides. With "a=1\nb\na=2\n" and "a=", the
// match is at 6, the newlines at 5 and 9, and the result is "a=2".
std::string ViewerRun::LastLineWith(const std::string& text) const {
  const std::string out = Out();
  const size_t at = out.rfind(text);
  if (at == std::string::npos) return "";
  const size_t start = out.rfind('\n', at);
  const size_t end = out.find('\n', at);
  return out.substr(start == std::string::npos ? 0 : start + 1,
                    (end == std::string::npos ? out.size() : end) - (start == std::string::npos ? 0 : start + 1));
}

bool ViewerRun::FindWindow() {
  if (!m_dpy) m_dpy = XOpenDisplay(nullptr);
  if (!m_dpy || !m_child || m_child->Pid() <= 0) return false;
  // A window listed by XQueryTree can vanish before it is queried, and Xlib's default error
  // handler would end the test process.
  XSetErrorHandler(testsupport::IgnoreXErrors);
  testsupport::WaitUntil(60, [&] {
    // Ends the wait early when the program has exited; m_window then tells whether a window was
    // found.
    if (!m_child->Running()) return true;
    Window root = DefaultRootWindow(m_dpy), parent, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(m_dpy, root, &root, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n && !m_window; ++i) {
        char* name = nullptr;
        XWindowAttributes a;
        if (XFetchName(m_dpy, children[i], &name) && name) {
          // Only the first 8 characters count, so a title may go on after them. The window must be
          // viewable, because XSetInputFocus fails on one that is not.
          if (std::strncmp(name, "mox-view", 8) == 0 && XGetWindowAttributes(m_dpy, children[i], &a) &&
              a.map_state == IsViewable)
            m_window = children[i];
          XFree(name);
        }
      }
      if (children) XFree(children);
    }
    return m_window != 0;
  });
  if (!m_window) return false;
  XSetInputFocus(m_dpy, m_window, RevertToPointerRoot, CurrentTime);
  XSync(m_dpy, False);
  return true;
}

// No modifier is pressed, so a keysym that needs Shift arrives as its unshifted key.
void ViewerRun::Key(unsigned long keysym) {
  const KeyCode code = XKeysymToKeycode(m_dpy, keysym);
  XTestFakeKeyEvent(m_dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(m_dpy, code, False, CurrentTime);
  XSync(m_dpy, False);
}

void ViewerRun::MoveTo(int x, int y) {
  XTestFakeMotionEvent(m_dpy, DefaultScreen(m_dpy), x, y, CurrentTime);
  XSync(m_dpy, False);
}

void ViewerRun::Button(unsigned button, bool down) {
  XTestFakeButtonEvent(m_dpy, button, down ? True : False, CurrentTime);
  XSync(m_dpy, False);
}

// X reports wheel steps as clicks of button 4 or 5: -2 clicks button 5 twice, and 0 sends nothing.
void ViewerRun::Wheel(int notches) {
  for (int i = 0; i < (notches < 0 ? -notches : notches); ++i) {
    Button(notches > 0 ? 4 : 5, true);
    Button(notches > 0 ? 4 : 5, false);
  }
}

bool ViewerRun::Screenshot(MoxContent::RgbImage& out, std::string* why) {
  char name[32];
  std::snprintf(name, sizeof name, "QORShell%04d.bmp", m_shots++);
  const std::string path = File(name);
  Key(XK_F11);
  // Written in one go by the program: complete once its size stops short of nothing.
  if (!testsupport::WaitUntil(60, [&] {
        std::vector<uint8_t> bytes;
        return Files::ReadWholeFile(path, 64u << 20, &bytes, nullptr) &&
               MoxContent::DecodeBmp(bytes.data(), bytes.size(), out, nullptr);
      })) {
    *why = std::string("no screenshot ") + name + "\n" + Out() + Err();
    return false;
  }
  return true;
}

// Uses up two file numbers: called first after Start, it leaves QORShell0002.bmp as the next name.
bool ViewerRun::Settle() {
  MoxContent::RgbImage ignored;
  std::string why;
  return Screenshot(ignored, &why) && Screenshot(ignored, &why);
}

bool ReadImage(const std::string& path, MoxContent::RgbImage& out, std::string* why) {
  std::vector<uint8_t> bytes;
  if (!Files::ReadWholeFile(path, 64u << 20, &bytes, why)) return false;
  // The size test guards the indexing; whatever lacks the PNG letters is handed to the BMP
  // decoder.
  const bool png = bytes.size() > 4 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G';
  return png ? MoxContent::DecodePng(bytes.data(), bytes.size(), out, why)
             : MoxContent::DecodeBmp(bytes.data(), bytes.size(), out, why);
}

// A pixel counts once, by its largest channel difference. With tolerance 10, one pixel of four
// differing by (0, 12, 3) gives 0.25 and a worst of 12. When the sizes differ, worst is left
// untouched.
double DifferingShare(const MoxContent::RgbImage& a, const MoxContent::RgbImage& b, int tolerance, int* worst) {
  int w = 0;
  if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return 1.0;
  size_t differing = 0;
  for (size_t i = 0; i + 2 < a.rgb.size(); i += 3) {
    int d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])));
    w = std::max(w, d);
    if (d > tolerance) ++differing;
  }
  if (worst) *worst = w;
  return a.rgb.empty() ? 0.0 : double(differing) / double(a.rgb.size() / 3);
}

}  // namespace viewertest
