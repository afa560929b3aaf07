// The EGL graphics layer: set-up with relaxation, swap with lost-context recovery, release and
// the context information dump.
#include "EglContext.h"

#include "EglLists.h"
#include "gl/GlFrame.h"

// Keep EGL's platform header from pulling in Xlib (its macros clash with the shell's names);
// native handles are passed as plain pointers and integers.
#define EGL_NO_X11
#include <EGL/egl.h>
#include <EGL/eglext.h>  // the platform display of the window system (EGL_EXT_platform_base)
#include <GLES2/gl2.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr EGLint kContextPriorityLevel = 0x3100;
constexpr EGLint kContextLost = 0x300E;
const char kPriorityExtension[] = "EGL_VDR_context_priority";

EGLDisplay Dpy(void* d) { return static_cast<EGLDisplay>(d); }

// A display on an EGL platform named by its client extension (with EGL_EXT_platform_base), or
// EGL_NO_DISPLAY where EGL lacks the platform.
EGLDisplay PlatformDisplay(EGLenum platform, const char* extension, void* nativeDisplay) {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!client) {
    eglGetError();  // no client extensions: clear the error the query leaves
    return EGL_NO_DISPLAY;
  }
  auto get = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!get || !ShellEglHasWord(client, "EGL_EXT_platform_base") || !ShellEglHasWord(client, extension))
    return EGL_NO_DISPLAY;
  return get(platform, nativeDisplay, nullptr);
}

// The window layer's native display on its window system's platform; where the system is not
// named or EGL lacks the platform, the native display as the default platform reads it.
EGLDisplay NativeEglDisplay(ShellWindowSystem system, void* nativeDisplay) {
  EGLDisplay display = EGL_NO_DISPLAY;
  if (system == ShellWindowSystem::X11)
    display = PlatformDisplay(EGL_PLATFORM_X11_EXT, "EGL_EXT_platform_x11", nativeDisplay);
  if (system == ShellWindowSystem::Wayland)
    display = PlatformDisplay(EGL_PLATFORM_WAYLAND_EXT, "EGL_EXT_platform_wayland", nativeDisplay);
  return display != EGL_NO_DISPLAY ? display : eglGetDisplay(static_cast<EGLNativeDisplayType>(nativeDisplay));
}

// Mesa's surfaceless platform: EGL and GL without any display server. The default display
// where the platform is missing.
EGLDisplay OffscreenDisplay() {
  constexpr EGLenum kPlatformSurfacelessMesa = 0x31DD;
  EGLDisplay display = PlatformDisplay(kPlatformSurfacelessMesa, "EGL_MESA_platform_surfaceless", EGL_DEFAULT_DISPLAY);
  return display != EGL_NO_DISPLAY ? display : eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

}  // namespace

EglGraphicsLayer::EglGraphicsLayer(Target target) : m_target(target) {}

EglGraphicsLayer::~EglGraphicsLayer() {
  Release();
  free(m_pixmapFrame);
}

bool EglGraphicsLayer::SetUpEgl(ShellPlatform& platform) {
  QORShell& shell = *platform.shell;
  ShellPrefs& p = *shell.Prefs();
  ShellWindowLayer& window = *platform.window;

  // Step 1: the native handles of this pass.
  void* nativeDisplay = window.NativeDisplay();
  void* nativeWindow = window.NativeWindow();
  void* nativePixmap = window.NativePixmap();
  m_context = nullptr;

  for (;;) {
    // Steps 2 to 4.
    const bool offscreen = m_target == Target::Offscreen;
    EGLDisplay display = offscreen ? OffscreenDisplay() : NativeEglDisplay(window.WindowSystem(), nativeDisplay);
    if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    m_display = display;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) {
      shell.SetText(TextPref::ExitMessage, "QORShell: Unable to initialise EGL\n");
      shell.DebugOutput("QORShell: EGL Error (%s)\n", ShellEglErrorName(eglGetError()));
      return false;
    }
    m_major = major;
    m_minor = minor;
    if (shell.GetBool(BoolPref::Verbose)) shell.DebugOutput("QORShell: EGL %d.%d initialized\n", major, minor);

    // Steps 5 to 10: config and context, relaxing the request until a context is made.
    for (;;) {
      if (p.openVGRequested) {
        shell.SetText(TextPref::ExitMessage, "QORShell: OpenVG not supported. Compile with BUILD_OVG defined.");
        return false;
      }
      if (!eglBindAPI(EGL_OPENGL_ES_API)) {
        shell.SetText(TextPref::ExitMessage, "QORShell: Failed to bind OpenGL ES API\n");
        return false;
      }
      int32_t attribs[kEglMaxAttribs];
      ShellEglConfigAttribs(p, platform.requestedConfigId, attribs, offscreen);
      EGLConfig config = nullptr;
      EGLint found = 0;
      if (eglChooseConfig(display, attribs, &config, 1, &found) && found == 1) {
        m_config = config;
      } else {
        m_config = nullptr;
      }
      if (m_context) {
        eglDestroyContext(display, static_cast<EGLContext>(m_context));
        m_context = nullptr;
      }
      if (m_config) {
        int32_t contextAttribs[kEglMaxAttribs];
        bool priority = ShellEglHasWord(eglQueryString(display, EGL_EXTENSIONS), kPriorityExtension);
        ShellEglContextAttribs(p, priority, contextAttribs);
        EGLContext context = eglCreateContext(display, static_cast<EGLConfig>(m_config), EGL_NO_CONTEXT, contextAttribs);
        m_context = context == EGL_NO_CONTEXT ? nullptr : context;
      }
      if (m_context) break;
      if (platform.requestedConfigId > 0) {
        shell.SetText(TextPref::ExitMessage, "QORShell: Unable to create a context\n");
        return false;
      }
      if (p.pbufferRequested) {
        p.pbufferRequested = false;
      } else if (p.stencilRequested) {
        p.stencilRequested = false;
      } else if (p.fsaaMode > 0) {
        --p.fsaaMode;
      } else {
        shell.SetText(TextPref::ExitMessage, "QORShell: Unable to create a context\n");
        return false;
      }
    }

    // Steps 11 to 13: the surface.
    EGLint surfaceAttribs[3];
    int n = 0;
    if (p.alphaPremultiplied) {
      surfaceAttribs[n++] = EGL_VG_ALPHA_FORMAT;
      surfaceAttribs[n++] = EGL_VG_ALPHA_FORMAT_PRE;
    }
    surfaceAttribs[n] = EGL_NONE;
    if (m_surface) {
      eglDestroySurface(display, static_cast<EGLSurface>(m_surface));
      m_surface = nullptr;
    }
    EGLSurface surface = EGL_NO_SURFACE;
    EGLConfig config = static_cast<EGLConfig>(m_config);
    if (offscreen) {
      const EGLint size[] = {EGL_WIDTH, p.width, EGL_HEIGHT, p.height, EGL_NONE};
      surface = eglCreatePbufferSurface(display, config, size);
    } else if (p.usePixmaps) {
      if (shell.GetBool(BoolPref::Verbose)) shell.DebugOutput("InitAPI() Using pixmaps, about to create egl surface\n");
      surface = eglCreatePixmapSurface(display, config,
                                       static_cast<EGLNativePixmapType>(reinterpret_cast<uintptr_t>(nativePixmap)),
                                       surfaceAttribs);
    } else {
      surface = eglCreateWindowSurface(display, config,
                                       static_cast<EGLNativeWindowType>(reinterpret_cast<uintptr_t>(nativeWindow)),
                                       surfaceAttribs);
      if (surface == EGL_NO_SURFACE)
        surface = eglCreateWindowSurface(display, config, static_cast<EGLNativeWindowType>(0), surfaceAttribs);
    }
    if (surface == EGL_NO_SURFACE) {
      shell.SetText(TextPref::ExitMessage, "QORShell: Unable to create surface\n");
      return false;
    }
    m_surface = surface;

    // Step 14: make current; a lost context starts again from the display.
    if (!eglMakeCurrent(display, surface, surface, static_cast<EGLContext>(m_context))) {
      if (eglGetError() == kContextLost) continue;
      shell.SetText(TextPref::ExitMessage, "QORShell: Unable to make context current\n");
      return false;
    }
    break;
  }

  // Steps 15 and 16.
  EGLint width = 0, height = 0;
  eglQuerySurface(Dpy(m_display), static_cast<EGLSurface>(m_surface), EGL_WIDTH, &width);
  eglQuerySurface(Dpy(m_display), static_cast<EGLSurface>(m_surface), EGL_HEIGHT, &height);
  p.width = width;
  p.height = height;
  // A window layer that paces frames waits itself, with a bound; the driver must not wait too
  // (on Wayland it would wait for frame callbacks without one). An application that swaps by
  // itself gets the asked interval.
  const bool windowPaces = window.PacesFrames() && !p.skipShellSwap;
  eglSwapInterval(Dpy(m_display), windowPaces ? 0 : p.swapInterval);
  return true;
}

bool EglGraphicsLayer::SetUp(ShellPlatform& platform) {
  const bool pixmaps = platform.shell->Prefs()->usePixmaps && m_target == Target::Window;
  if (pixmaps && !platform.window->CreatePixmap(platform)) {
    platform.window->ReleasePixmap(platform);
    platform.shell->SetText(TextPref::ExitMessage, "QORShell: Unable to create the pixmap\n");
    return false;
  }
  if (!SetUpEgl(platform)) {
    // What a failed set-up made is released here: the shell skips ShutAPI after a failure.
    Release();
    if (pixmaps) platform.window->ReleasePixmap(platform);
    return false;
  }
  if (pixmaps) {
    platform.window->SelectPixmap(platform);
    if (!m_pixmapFrame)
      m_pixmapFrame = static_cast<unsigned char*>(malloc(size_t{kShellPixmapWidth} * kShellPixmapHeight * 4));
  }
  return true;
}

SwapResult EglGraphicsLayer::Swap(ShellPlatform& platform) {
  const ShellPrefs& p = *platform.shell->Prefs();
  if (m_target == Target::Offscreen) return SwapResult::Presented;  // nothing to show
  bool ok;
  if (p.usePixmaps) {
    // GL must finish before the pixmap is copied. Mesa's software driver does not write a
    // pixmap surface back to the X pixmap, so the frame is read back and put there.
    eglWaitGL();
    if (m_pixmapFrame) {
      glReadPixels(0, 0, kShellPixmapWidth, kShellPixmapHeight, GL_RGBA, GL_UNSIGNED_BYTE, m_pixmapFrame);
      platform.window->FillPixmap(m_pixmapFrame);
    }
    ok = p.pixmapNoCopy || platform.window->CopyPixmapToWindow(platform);
  } else if (p.skipShellSwap) {
    return SwapResult::Presented;
  } else {
    ok = eglSwapBuffers(Dpy(m_display), static_cast<EGLSurface>(m_surface));
    if (ok) platform.window->FramePresented(platform);
  }
  if (ok) return SwapResult::Presented;
  return eglGetError() == kContextLost ? SwapResult::ContextLost : SwapResult::Failed;
}

void EglGraphicsLayer::Release() {
  if (!m_display) return;
  EGLDisplay display = Dpy(m_display);
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (m_context) eglDestroyContext(display, static_cast<EGLContext>(m_context));
  if (m_surface) eglDestroySurface(display, static_cast<EGLSurface>(m_surface));
  eglTerminate(display);
  eglReleaseThread();
  m_context = nullptr;
  m_surface = nullptr;
  m_config = nullptr;
  m_display = nullptr;
}

void EglGraphicsLayer::ShutAPI(ShellPlatform& platform) {
  const bool window = m_target == Target::Window;
  if (window && m_display && m_surface) eglSwapBuffers(Dpy(m_display), static_cast<EGLSurface>(m_surface));
  Release();
  if (window && platform.shell->Prefs()->usePixmaps) platform.window->ReleasePixmap(platform);
}

void EglGraphicsLayer::PrintContextInfo(ShellPlatform& platform) {
  QORShell& s = *platform.shell;
  EGLDisplay display = Dpy(m_display);
  EGLConfig config = static_cast<EGLConfig>(m_config);
  auto text = [](const void* t) { return t ? static_cast<const char*>(t) : ""; };
  GlFrame::PrintInfo(s);
  s.DebugOutput("\n");
  s.DebugOutput("EGL:\n");
  s.DebugOutput("  Vendor:   %s\n", text(eglQueryString(display, EGL_VENDOR)));
  s.DebugOutput("  Version:  %s\n", text(eglQueryString(display, EGL_VERSION)));
  EGLint priority = 0;
  if (eglQueryContext(display, static_cast<EGLContext>(m_context), kContextPriorityLevel, &priority)) {
    s.DebugOutput(priority == 0x3101   ? "  Context priority: High\n"
                  : priority == 0x3102 ? "  Context priority: Medium\n"
                  : priority == 0x3103 ? "  Context priority: Low\n"
                                       : "  Context priority: Unrecognised.\n");
  } else {
    eglGetError();
    s.DebugOutput("  Context priority: Unsupported\n");
  }
  s.DebugOutput("  Client APIs:  %s\n", text(eglQueryString(display, EGL_CLIENT_APIS)));
  s.DebugOutput("\n");
  s.DebugOutput("Window Width:  %i\n", s.GetInt(IntPref::Width));
  s.DebugOutput("Window Height: %i\n", s.GetInt(IntPref::Height));
  s.DebugOutput("Is Rotated: %s\n", s.GetBool(BoolPref::Rotated) ? "Yes" : "No");
  s.DebugOutput("\n");
  s.DebugOutput("EGL Surface:\n");
  auto attrib = [&](EGLint name) {
    EGLint v = 0;
    eglGetConfigAttrib(display, config, name, &v);
    return v;
  };
  s.DebugOutput("  Colour Buffer:  %i bits (R%i G%i B%i A%i)\n", attrib(EGL_BUFFER_SIZE), attrib(EGL_RED_SIZE),
                attrib(EGL_GREEN_SIZE), attrib(EGL_BLUE_SIZE), attrib(EGL_ALPHA_SIZE));
  s.DebugOutput("  Depth Buffer:   %i bits\n", attrib(EGL_DEPTH_SIZE));
  s.DebugOutput("  Stencil Buffer: %i bits\n", attrib(EGL_STENCIL_SIZE));
  EGLint surfaceType = attrib(EGL_SURFACE_TYPE);
  s.DebugOutput("  Surface type:   %s%s%s\n", (surfaceType & EGL_WINDOW_BIT) ? "WINDOW " : "",
                (surfaceType & EGL_PBUFFER_BIT) ? "PBUFFER " : "", (surfaceType & EGL_PIXMAP_BIT) ? "PIXMAP " : "");
  EGLint renderable = attrib(EGL_RENDERABLE_TYPE);
  s.DebugOutput("  Renderable type: %s%s%s%s\n", (renderable & EGL_OPENVG_BIT) ? "OPENVG " : "",
                (renderable & EGL_OPENGL_ES_BIT) ? "OPENGL_ES " : "", (renderable & EGL_OPENGL_BIT) ? "OPENGL " : "",
                (renderable & EGL_OPENGL_ES2_BIT) ? "OPENGL_ES2 " : "");
  s.DebugOutput("  Sample buffer No.: %i\n", attrib(EGL_SAMPLE_BUFFERS));
  s.DebugOutput("  Samples per pixel: %i\n", attrib(EGL_SAMPLES));
}

bool EglGraphicsLayer::ReadPixels(int width, int height, unsigned char* rgba) {
  return m_context && GlFrame::ReadPixels(width, height, rgba);
}

void* EglGraphicsLayer::DisplayHandle() { return m_display; }

int EglGraphicsLayer::ConfigId() {
  if (!m_display || !m_config) return 0;
  EGLint id = 0;
  eglGetConfigAttrib(Dpy(m_display), static_cast<EGLConfig>(m_config), EGL_CONFIG_ID, &id);
  return id;
}

int EglGraphicsLayer::Major() { return m_major; }
int EglGraphicsLayer::Minor() { return m_minor; }
