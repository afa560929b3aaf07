// Engine benchmarks on Mesa (run under a display: scripts/with-xvfb build/bin/keel_bench).
//
// Batches: the CPU cost per batch of AddBatch + Draw, against a hand-written loop that makes
// the same GL calls directly (same programs, uniforms, buffers and draws, same matrix maths).
// Both draw into a 1 x 1 viewport so that rasterising costs next to nothing; each frame ends
// with glFinish in both, so the driver's deferred work is counted alike. Compare the two
// "per batch" times of one run: the target is the engine within 1.2x of the direct loop.
// Shaders: the time to generate the variants of a set of materials (plain and skinned).
#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>

#include <cmath>
#include <vector>

#include "keel/Renderer.h"
#include "keel/World.h"
#include "testsupport/GLTestContext.h"

namespace
{

using namespace Keel;

// Interleaved vertex, 32 bytes. Its layout is described twice: by the stream offsets given to
// AddGeometry and by the glVertexAttribPointer calls of the direct loop, so a changed field must
// be changed in both.
struct Vtx
{
    float pos[3];
    float normal[3];
    float uv[2];
};

// One world with a renderer, a few materials, small geometries and two lights.
struct Scene
{
    // Declared first, so the context exists before the world is made and is destroyed only after
    // the destructor body has deleted the world.
    GLTestContext gl{ GLTestContextDesc{ 16, 16 } };
    World* world = nullptr;
    std::vector<Material*> materials;
    std::vector<Geometry*> geometries;
    Light* sun = nullptr;
    Light* lamp = nullptr;
    std::vector<Mat4> worlds;
    // Set on the constructor's last line, so any early return leaves it false and the benchmarks
    // skip.
    bool ok = false;

    Scene()
    {
        if (!gl.Ok())
            return;
        WorldDesc wd;
        wd.ambientColour = Vec3(0.2f, 0.2f, 0.2f);
        wd.eyePosition = Vec3(0, 1, 5);
        world = new World(wd);
        if (!world->Init())
            return;
        Renderer* r = world->GetRenderer();
        for (int k = 0; k < 8; ++k)
        {
            std::vector<Vtx> v;
            std::vector<uint16_t> idx;
            // Geometry k gets 4 + k quads, so k = 7 has 11 quads, 44 vertices and 66 indices.
            const int quads = 4 + k;
            for (int q = 0; q < quads; ++q)
            {
                const float x = q * 0.1f;
                const Vtx c[4] = { { { x, 0, 0 }, { 0, 0, 1 }, { 0, 0 } }, { { x + 0.1f, 0, 0 }, { 0, 0, 1 }, { 1, 0 } },
                                   { { x + 0.1f, 0.1f, 0 }, { 0, 0, 1 }, { 1, 1 } }, { { x, 0.1f, 0 }, { 0, 0, 1 }, { 0, 1 } } };
                // Indices of a quad count from its own first vertex: for q = 2 the base is 8 and
                // the indices are 8, 9, 10, 8, 10, 11.
                const uint16_t base = static_cast<uint16_t>(v.size());
                v.insert(v.end(), c, c + 4);
                for (uint16_t i : { 0, 1, 2, 0, 2, 3 })
                    idx.push_back(static_cast<uint16_t>(base + i));
            }
            GeometryDesc d;
            d.streams[StreamPosition] = { GL_FLOAT, 3, offsetof(Vtx, pos), 0 };
            d.streams[StreamNormal] = { GL_FLOAT, 3, offsetof(Vtx, normal), 0 };
            d.streams[StreamTexCoord0] = { GL_FLOAT, 2, offsetof(Vtx, uv), 0 };
            d.stride = sizeof(Vtx);
            // The data pointers below lead into vectors that end with this pass of the loop, so
            // they are valid during the AddGeometry call but not after it.
            d.vertexCount = static_cast<int32_t>(v.size());
            d.vertexData = v.data();
            d.indexCount = static_cast<int32_t>(idx.size());
            d.indexData = idx.data();
            d.primitiveMode = GL_TRIANGLES;
            geometries.push_back(r->AddGeometry(d));
        }
        for (int k = 0; k < 4; ++k)
        {
            MaterialDesc md;
            md.diffuseColour = Vec3(0.2f * k + 0.1f, 0.5f, 0.3f);
            md.ambientColour = Vec3(0.1f, 0.1f, 0.1f);
            md.specularColour = Vec3(0.5f, 0.5f, 0.5f);
            md.specularLevel = 0.5f;
            md.glossiness = 0.3f;
            // Materials 1 and 3 set the lock, 0 and 2 do not, so the batches run with both
            // settings.
            md.ambientDiffuseLock = k & 1;
            materials.push_back(r->AddMaterial(md));
        }
        LightDesc s;
        s.type = LightDirectional;
        s.direction = Vec3(0.3f, 0.8f, 0.5f);
        sun = r->AddLight(s);
        LightDesc p;
        p.type = LightPoint;
        p.position = Vec3(1, 2, 3);
        lamp = r->AddLight(p);
        // Comes after the materials are added; the direct loop later takes each material's program
        // and uniform locations from Program().
        if (!r->GenerateShaders())
            return;
        Mat4 projection;
        Mat4PerspectiveRH(projection, 0.9f, 1.0f, 0.5f, 50.0f, false);
        world->SetProjection(projection);
        // The eye point repeats WorldDesc::eyePosition. Keep them equal, or the specular terms
        // would be worked out for another viewpoint than the one drawn.
        world->SetView(Mat4::LookAt(Vec3(0, 1, 5), Vec3(0, 0, 0), Vec3(0, 1, 0), true));
        // One matrix per batch, a turn and a shift without scale: b = 100 moves by (1, 0, -2) and
        // turns by 1 radian. The benchmarks index this by batch number with no bounds check, so an
        // Arg above 1024 needs more matrices here.
        for (int b = 0; b < 1024; ++b)
            worlds.push_back(Mat4::Translate(0.01f * b, 0.0f, -0.02f * b) * Mat4::RotY(0.01f * b));
        glViewport(0, 0, 1, 1);
        ok = true;
    }
    ~Scene() { delete world; }

    // Batch b: geometries in runs of two, materials cycling.
    Geometry* GeometryOf(int b) const { return geometries[(b / 2) % geometries.size()]; }
    // Batches 0 to 15 use material 0 and go once through the eight geometries; batch 16 starts
    // again at geometry 0 with material 1. After 64 batches each pair of material and geometry has
    // come up twice.
    Material* MaterialOf(int b) const { return materials[(b / 16) % materials.size()]; }
};

Scene& TheScene()
{
    // Built by the first benchmark that asks for it, before its timed loop, and shared by the
    // later ones. A failed set-up is not tried again.
    static Scene scene;
    return scene;
}

void BM_EngineBatches(benchmark::State& state)
{
    Scene& s = TheScene();
    if (!s.ok)
    {
        state.SkipWithError("no GL context or engine set-up failed");
        return;
    }
    const int batches = static_cast<int>(state.range(0));
    Renderer* r = s.world->GetRenderer();
    for (auto _ : state)
    {
        for (int b = 0; b < batches; ++b)
            r->AddBatch(s.MaterialOf(b), s.GeometryOf(b), 0.0f, &s.worlds[b], s.sun, s.lamp, nullptr, 0, 0, 0);
        r->Draw();
        glFinish();
    }
    // A rate inverted is time divided by batches times iterations, in seconds: 0.032 s for 1000
    // iterations of 64 batches gives 5e-7, which the console shows with an n suffix as about 500n.
    state.counters["per_batch_ns"] = benchmark::Counter(static_cast<double>(batches) * state.iterations(),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same GL calls as the engine makes for these batches, written out by hand.
void BM_DirectGLBatches(benchmark::State& state)
{
    Scene& s = TheScene();
    if (!s.ok)
    {
        state.SkipWithError("no GL context or engine set-up failed");
        return;
    }
    const int batches = static_cast<int>(state.range(0));
    const WorldDesc& w = s.world->Desc();
    // The GL calls below change buffers and attributes without going through the engine, so its
    // draw cache is dropped here and again after the loop.
    Geometry::InvalidateDrawCache();
    for (auto _ : state)
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glDepthMask(GL_TRUE);
        const Mat4 vp = w.projection * w.view;
        const Mat4 inverseView = w.view.Inverse();
        // Starts null in every frame, so the first batch always sets the attribute arrays and
        // binds its buffers.
        const Geometry* bound = nullptr;
        for (int b = 0; b < batches; ++b)
        {
            const Material* m = s.MaterialOf(b);
            const ShaderProgram& p = *m->Program();
            const MaterialDesc& md = m->Desc();
            const Geometry* g = s.GeometryOf(b);
            const Mat4& W = s.worlds[b];
            glUseProgram(p.program);
            const Mat4 wvp = vp * W;
            glUniformMatrix4fv(p.worldViewProjection, 1, GL_FALSE, wvp.f);
            glUniform3f(p.worldAmbient, w.ambientColour.x, w.ambientColour.y, w.ambientColour.z);
            glUniform3f(p.materialAmbientColour, md.ambientColour.x, md.ambientColour.y, md.ambientColour.z);
            glUniform3f(p.materialDiffuseColour, md.diffuseColour.x, md.diffuseColour.y, md.diffuseColour.z);
            glUniform3f(p.materialSpecularColour, md.specularColour.x, md.specularColour.y, md.specularColour.z);
            glUniform1f(p.materialSpecularLevel, md.specularLevel);
            // The exponent is 2 to the power of 10 * glossiness + 2: the scene's 0.3 gives about
            // 32, while 0 would give 4 and 1 would give 4096.
            glUniform1f(p.materialGloss, static_cast<float>(std::pow(2.0, md.glossiness * 10.0 + 2.0)));
            glUniform1i(p.numLights, 2);
            // Eye and lights are taken into the object's own space with this inverse. Points use w
            // = 1 so that the shift applies, directions w = 0 so that it does not.
            const Mat4 invW = W.Inverse();
            const Vec4 eye = invW * Vec4(w.eyePosition, 1.0f);
            glUniform3f(p.eyePosition, eye.x, eye.y, eye.z);
            // Directional light.
            const LightDesc& sd = s.sun->Desc();
            glUniform1i(p.lights[0].type, sd.type);
            glUniform3f(p.lights[0].colour, sd.colour.x, sd.colour.y, sd.colour.z);
            // The camera's z axis in world space; its sum with the light's direction, normalised,
            // is the half vector. Neither depends on the batch, only the step into object space
            // does.
            const Vec3 back = Vec3(inverseView * Vec4(0, 0, 1, 0)).Normalised();
            const Vec3 h = (back + sd.direction.Normalised()).Normalised();
            // Dot products with the first three columns of W, which multiply by the transposed
            // rotation. That equals the inverse only because these matrices have no scale.
            const Vec3 ho = Vec3(h.x * W.f[0] + h.y * W.f[1] + h.z * W.f[2], h.x * W.f[4] + h.y * W.f[5] + h.z * W.f[6],
                                 h.x * W.f[8] + h.y * W.f[9] + h.z * W.f[10]).Normalised();
            glUniform3f(p.lights[0].directionalHalfVector, ho.x, ho.y, ho.z);
            const Vec3 sdir = Vec3(invW * Vec4(sd.direction, 0)).Normalised();
            glUniform3f(p.lights[0].direction, sdir.x, sdir.y, sdir.z);
            // Point light.
            const LightDesc& ld = s.lamp->Desc();
            glUniform1i(p.lights[1].type, ld.type);
            glUniform3f(p.lights[1].colour, ld.colour.x, ld.colour.y, ld.colour.z);
            const Vec4 lp = invW * Vec4(ld.position, 1.0f);
            glUniform3f(p.lights[1].position, lp.x, lp.y, lp.z);
            // Buffers and attributes only when the geometry changes.
            if (g != bound)
            {
                if (!bound)
                {
                    // Arrays 0 to 2 carry position, normal and texture coordinate; 3 to 6 are
                    // turned off because Vtx has no data for them.
                    for (int i = 0; i < 3; ++i)
                        glEnableVertexAttribArray(i);
                    for (int i = 3; i < 7; ++i)
                        glDisableVertexAttribArray(i);
                }
                // Must be bound before the pointer calls: each one takes the buffer bound at that
                // moment, and its last argument is a byte offset into it.
                glBindBuffer(GL_ARRAY_BUFFER, g->VertexBuffer()->name);
                glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vtx), reinterpret_cast<const void*>(offsetof(Vtx, pos)));
                glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(Vtx), reinterpret_cast<const void*>(offsetof(Vtx, normal)));
                glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(Vtx), reinterpret_cast<const void*>(offsetof(Vtx, uv)));
                glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g->IndexBuffer()->name);
                // With runs of two batches per geometry, 64 batches bind buffers 32 times.
                bound = g;
            }
            // The null pointer means offset 0 in the bound index buffer; the type must match the
            // uint16_t indices built in Scene.
            glDrawElements(GL_TRIANGLES, g->Desc().indexCount, GL_UNSIGNED_SHORT, nullptr);
            glGetError();
        }
        // The mask has to end as GL_TRUE, since the glClear of the next iteration clears depth
        // only while depth writes are on.
        glDepthMask(GL_FALSE);
        glDepthMask(GL_TRUE);
        glFinish();
    }
    // BM_EngineBatches runs next in the same context and must not rely on bindings remembered from
    // before this loop.
    Geometry::InvalidateDrawCache();
    state.counters["per_batch_ns"] = benchmark::Counter(static_cast<double>(batches) * state.iterations(),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Alternating the two in one run spreads the machine's load alike.
BENCHMARK(BM_DirectGLBatches)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineBatches)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
// Registered a second time under another name, so the second round gets its own rows in the
// results.
BENCHMARK(BM_DirectGLBatches)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond)->Name("BM_DirectGLBatches_again");
BENCHMARK(BM_EngineBatches)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond)->Name("BM_EngineBatches_again");

// Shader generation for `count` materials' flag sets (plain and skinned each).
void GenerateFor(benchmark::State& state, const std::vector<uint32_t>& flagSets)
{
    // Fetched for its GL context, which the library needs to be current; the scene's own materials
    // are not used.
    Scene& s = TheScene();
    if (!s.ok)
    {
        state.SkipWithError("no GL context");
        return;
    }
    for (auto _ : state)
    {
        // A new library for each iteration, so no program made in the last one can be handed out
        // again. Its destruction is timed too.
        ShaderLibrary library;
        library.Init();
        for (uint32_t f : flagSets)
        {
            benchmark::DoNotOptimize(library.GetProgram(f));
            // The flag sets passed in should not hold OptHasSkinning already, or both calls would
            // ask for the same variant and the count below would be too high.
            benchmark::DoNotOptimize(library.GetProgram(f | OptHasSkinning));
        }
        // Waits for GL work still pending while the library is alive, so it counts in this
        // iteration.
        glFinish();
    }
    state.counters["variants"] = static_cast<double>(flagSets.size() * 2);
}

// Flag sets of a textured, skinned character scene: diffuse maps with the texture lock, some
// with specular, normal and gloss maps, a reflective material and plain colour materials.
void BM_GenerateDemoShaders(benchmark::State& state)
{
    // Eight sets, each also with skinning, make 16 variants; the last set, 0, has no option at
    // all.
    GenerateFor(state, {
        OptHasDiffuseMap | OptAmbientDiffuseTextureLock,
        OptHasDiffuseMap | OptHasSpecularMap | OptAmbientDiffuseTextureLock,
        OptHasDiffuseMap | OptHasNormalMap | OptHasSpecularLevelMap | OptAmbientDiffuseTextureLock,
        OptHasDiffuseMap | OptHasNormalMap | OptHasGlossMap | OptHasSpecularMap | OptAmbientDiffuseTextureLock,
        OptHasReflectionMap | OptAmbientDiffuseLock,
        OptAmbientDiffuseLock,
        OptDiffuseIsZero,
        0,
    });
}
// The count is fixed, so the benchmark library does not pick its own number of iterations for this
// slow step.
BENCHMARK(BM_GenerateDemoShaders)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
