// The browser graphics layer: a WebGL 1 context on the canvas.
#include "WebGraphics.h"

#include "gl/GlFrame.h"

#include <GLES2/gl2.h>
#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <cstdlib>

namespace {

const char kCanvas[] = "#canvas";

// True when the page waits for the next frame (Module.moxPage.capture()).
EM_JS(int, mox_web_capture_wanted, (), { return Module.moxPage.captureWanted() ? 1 : 0; });

// Gives the page the frame: `rgba` rows bottom first.
EM_JS(void, mox_web_capture_done, (const unsigned char* rgba, int width, int height), {
  Module.moxPage.captureDone(rgba, width, height);
});

}  // namespace

WebGraphicsLayer::~WebGraphicsLayer() {
  if (m_context) emscripten_webgl_destroy_context(m_context);
}

bool WebGraphicsLayer::SetUp(ShellPlatform& platform) {
  QORShell& shell = *platform.shell;
  const ShellPrefs& p = *shell.Prefs();
  if (p.openVGRequested) {
    shell.SetText(TextPref::ExitMessage, "QORShell: OpenVG is not available in a web page\n");
    return false;
  }
  if (m_context) {
    // A bring-up after ShutAPI: the canvas's context as it was.
    if (emscripten_is_webgl_context_lost(m_context)) {
      emscripten_webgl_destroy_context(m_context);
      m_context = 0;
    } else {
      emscripten_webgl_make_context_current(m_context);
      glViewport(0, 0, p.width, p.height);
      return true;
    }
  }
  EmscriptenWebGLContextAttributes attributes;
  emscripten_webgl_init_context_attributes(&attributes);
  attributes.alpha = EM_FALSE;
  attributes.depth = EM_TRUE;
  attributes.stencil = p.stencilRequested ? EM_TRUE : EM_FALSE;
  attributes.antialias = p.fsaaMode > 0 ? EM_TRUE : EM_FALSE;
  attributes.premultipliedAlpha = EM_TRUE;
  attributes.preserveDrawingBuffer = EM_FALSE;
  attributes.majorVersion = 1;
  attributes.minorVersion = 0;
  attributes.enableExtensionsByDefault = EM_TRUE;
  const EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context = emscripten_webgl_create_context(kCanvas, &attributes);
  if (context <= 0) {
    shell.SetText(TextPref::ExitMessage,
                  "QORShell: This browser cannot draw with WebGL here (WebGL is off, or the graphics driver is "
                  "blocked)\n");
    return false;
  }
  if (emscripten_webgl_make_context_current(context) != EMSCRIPTEN_RESULT_SUCCESS) {
    emscripten_webgl_destroy_context(context);
    shell.SetText(TextPref::ExitMessage, "QORShell: Unable to make the WebGL context current\n");
    return false;
  }
  m_context = context;
  int width = 0, height = 0;
  emscripten_webgl_get_drawing_buffer_size(context, &width, &height);
  ShellPrefs& prefs = *shell.Prefs();
  if (width > 0 && height > 0) {
    prefs.width = width;
    prefs.height = height;
  }
  glViewport(0, 0, prefs.width, prefs.height);
  return true;
}

void WebGraphicsLayer::HandCaptureToPage(ShellPlatform& platform) {
  if (!mox_web_capture_wanted()) return;
  const ShellPrefs& p = *platform.shell->Prefs();
  const size_t bytes = size_t(p.width) * size_t(p.height) * 4;
  unsigned char* rgba = static_cast<unsigned char*>(malloc(bytes));
  if (rgba && ReadPixels(p.width, p.height, rgba)) mox_web_capture_done(rgba, p.width, p.height);
  else mox_web_capture_done(nullptr, 0, 0);
  free(rgba);
}

SwapResult WebGraphicsLayer::Swap(ShellPlatform& platform) {
  if (!m_context) return SwapResult::Failed;
  if (emscripten_is_webgl_context_lost(m_context)) return SwapResult::ContextLost;
  HandCaptureToPage(platform);
  return SwapResult::Presented;
}

void WebGraphicsLayer::ShutAPI(ShellPlatform&) {
  // The context stays current: a canvas has one WebGL context for its life, and applications
  // release their GL objects after the shell shut the graphics down (in StopApp), which in the
  // browser needs a context to call into. A later SetUp takes it up again.
}

void WebGraphicsLayer::PrintContextInfo(ShellPlatform& platform) {
  QORShell& s = *platform.shell;
  GlFrame::PrintInfo(s);
  s.DebugOutput("\n");
  s.DebugOutput("Window Width:  %i\n", s.GetInt(IntPref::Width));
  s.DebugOutput("Window Height: %i\n", s.GetInt(IntPref::Height));
}

bool WebGraphicsLayer::ReadPixels(int width, int height, unsigned char* rgba) {
  return m_context && GlFrame::ReadPixels(width, height, rgba);
}
