// Keel::World: the engine's top object. World ambient and clear colours, the camera (view,
// projection, eye position) and the one Keel::Renderer.
//
// Use:   Keel::WorldDesc wd;  wd.clearColour = Vec3(0.1f, 0.1f, 0.2f);
//        Keel::World world(wd);            // no GL call: may precede the graphics context
//        world.Init();                     // context current: creates the renderer
//        per frame: world.SetView(v); world.SetProjection(p); world.SetEyePosition(e);
//                   world.GetRenderer()->Draw();
// What it does not do: no camera maths (the application computes the matrices).
#pragma once

#include <memory>

#include "keel/RenderPath.h"
#include "math/QORTMath.h"

namespace Keel
{

class Renderer;

struct WorldDesc
{
    Vec3 ambientColour = Vec3(0.0f, 0.0f, 0.0f);  // wuWorldAmbientColour
    Vec3 clearColour = Vec3(0.0f, 0.0f, 0.0f);    // cleared with alpha 1
    Mat4 view = Mat4::Identity();
    Mat4 projection = Mat4::Identity();
    Vec3 eyePosition = Vec3(0.0f, 0.0f, 0.0f);    // camera position in world space
    RenderPath renderPath = RenderPathFromEnvironment();  // how the renderer draws
};

class World
{
public:
    explicit World(const WorldDesc& desc);
    ~World();

    // Creates the renderer for this world; returns its Init result.
    bool Init();

    void SetView(const Mat4& view) { m_desc.view = view; }
    void SetProjection(const Mat4& projection) { m_desc.projection = projection; }
    void SetEyePosition(const Vec3& eye) { m_desc.eyePosition = eye; }
    Renderer* GetRenderer() const { return m_renderer.get(); }
    const WorldDesc& Desc() const { return m_desc; }

    // Clears colour (clearColour, alpha 1) and depth.
    void Clear();

private:
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    WorldDesc m_desc;
    std::unique_ptr<Renderer> m_renderer;
};

} // namespace Keel
