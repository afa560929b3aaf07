// A demo program that brings its view up twice (one init repeat), and says after each
// InitView how many engine objects its renderer holds: the test of a repeated bring-up.
#include <cstdio>
#include <new>

#include "demo/IntroducingMOX.h"
#include "keel/Renderer.h"

namespace {

class RepeatingDemo : public OGLESIntroducingMOX {
 public:
  RepeatingDemo() : OGLESIntroducingMOX(false) {}

  bool StartApp() override {
    if (!OGLESIntroducingMOX::StartApp()) return false;
    SetInt(IntPref::InitRepeats, 1);
    return true;
  }

  bool InitView() override {
    const bool ok = OGLESIntroducingMOX::InitView();
    const Keel::Renderer* r = World() ? World()->GetRenderer() : nullptr;
    std::printf("RepeatApp: InitView %d: %zu geometries, %zu materials, %zu lights\n", ++m_views,
                r ? r->GeometryCount() : 0, r ? r->MaterialCount() : 0, r ? r->LightCount() : 0);
    std::fflush(stdout);
    return ok;
  }

 private:
  int m_views = 0;
};

}  // namespace

QORShell* CreateApplication() { return new (std::nothrow) RepeatingDemo; }
