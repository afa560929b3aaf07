// Keel::Renderer: owner of every engine object and of the two per-frame batch queues.
//
// Use (after Keel::World::Init, with the graphics context current):
//   Keel::Renderer* r = world.GetRenderer();
//   Keel::Geometry* g = r->AddGeometry(gdesc);  Keel::Texture* t = r->LoadTexture("wood.png");
//   Keel::Material* m = r->AddMaterial(mdesc);  Keel::Light* l = r->AddLight(ldesc);
//   r->GenerateShaders();                                 // once, after all materials exist
//   per frame: r->AddBatch(m, g, key, &worldMatrix, l, nullptr, nullptr, 0, 0, 0); r->Draw();
//
// Draw clears, draws the opaque queue with depth test and writes, sorts the transparent queue by
// sort key (larger first, not stable) and draws it with depth writes off, then empties both
// queues. No blending is ever enabled. Batch matrices must stay valid until Draw returns.
// Objects are identified by their position in the renderer's lists.
//
// Three ways to draw (RenderPath: the world's desc, by default KEEL_RENDER_PATH as
// keel/RenderPath.h reads it; SetPath changes it), the first two with the same pictures:
// - written: the opaque queue in queuing order, every batch with its material's general
//   variant (light count and types read per fragment), every uniform uploaded per batch;
// - tuned (the default): each batch with the variant specialised for its lights (LightSet),
//   built on first use and kept in the material; opaque batches front to back (the distance
//   of the geometry's centre from the eye, then shader, material and queuing order) so that
//   the depth test rejects hidden fragments before they are shaded; a program made current only
//   when it changes, a material's uniforms uploaded once per program and frame, a texture bound
//   only when its unit holds another;
// - one-colour: the tuned path with one flat colour for every batch: the floor of a frame's
//   cost, for benchmarks.
// On a renderer in software (Mesa's llvmpipe, softpipe), the tuned paths also have compressed
// textures decoded at load: such a renderer samples them far more slowly than plain ones and
// gains nothing from their size. The path at Init decides this for every texture loaded later.
// Limits: at most kMaxBatches batches per queue per frame (further ones are refused with one
// error line per frame) and at most kMaxBones (8) bone matrices per batch (a batch with more
// is refused with an error line, never drawn with a cut palette).
// What it does not do: no culling of batches, no deletion of GL buffers, shaders or programs
// (they end with the graphics context). Queuing and drawing allocate nothing, except that the
// tuned path builds a specialised variant the first time a material meets a light set.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/QORTString.h"
#include "keel/Geometry.h"
#include "keel/Material.h"
#include "keel/MemPool.h"
#include "keel/RenderPath.h"
#include "keel/Shader.h"
#include "keel/Texture.h"
#include "math/QORTMath.h"

namespace Keel
{

class World;

class Renderer
{
public:
    // One queued draw; the record lives in its list's pool until the list is cleared.
    struct Batch
    {
        Material*   material;
        Geometry*   geometry;
        const Mat4* matrices;   // world matrix (unskinned) or bone matrices (skinned)
        float       sortKey;    // transparent pass order, larger first
        int32_t     first;      // first element to draw
        int32_t     count;      // elements to draw; 0 = the whole geometry
        int32_t     boneCount;  // 0 = unskinned; else the number of matrices (at most kMaxBones)
        Light*      lights[kMaxLights];
        // Filled by Draw on the tuned path: the variant it draws with, and the squared distance
        // of the geometry's centre from the eye.
        ShaderProgram* program;
        float       distance;
    };

    static constexpr int32_t kMaxBatches = 4096;

    class BatchList
    {
    public:
        BatchList();
        virtual ~BatchList();

        // A fresh record at the end of the list for the caller to fill, or null when the
        // list already holds kMaxBatches (logged once per frame).
        Batch* Add();
        // Empties the list and resets its pool; the list keeps its storage.
        void Clear();

        int32_t Count() const { return m_count; }
        Batch* At(int32_t i) const { return m_batches[i]; }
        Batch** Begin() { return m_batches.data(); }
        const MemPool& Pool() const { return m_pool; }

    private:
        BatchList(const BatchList&) = delete;
        BatchList& operator=(const BatchList&) = delete;

        int32_t             m_count = 0;
        std::vector<Batch*> m_batches;
        MemPool             m_pool;
        bool                m_refusedThisFrame = false;
    };

    explicit Renderer(World* world);
    ~Renderer();

    // Loads the extension table and creates the shader library.
    bool Init();

    Light*    AddLight(const LightDesc& desc);
    Light*    GetLight(int32_t i) const { return m_lights[i].get(); }
    Texture*  LoadTexture(const CQORTString& name);
    // The same from a QOR image the caller read (`byteSize` bytes); remembered under `name`.
    Texture*  LoadTexture(const CQORTString& name, const void* image, size_t byteSize);
    // A texture that another renderer of the same context loaded, taken as it is rather than
    // loaded again: it lives as long as the last renderer that holds it.
    Texture*  ShareTexture(std::shared_ptr<Texture> texture);
    Texture*  GetTexture(uint32_t i) const { return i < m_textures.size() ? m_textures[i].get() : nullptr; }
    std::shared_ptr<Texture> SharedTexture(uint32_t i) const { return i < m_textures.size() ? m_textures[i] : nullptr; }
    int32_t   FindTexture(const char* name) const;
    Material* AddMaterial(const MaterialDesc& desc);
    Material* GetMaterial(int32_t i) const { return m_materials[i].get(); }
    Geometry* AddGeometry(const GeometryDesc& desc);
    Geometry* GetGeometry(int32_t i) const { return m_geometries[i].get(); }

    // Builds the plain and skinned variant of every material; false at the first failure. With
    // the general variants on demand (below) and a tuned path, it builds none: a material's two
    // are built together the first time a batch needs one (the written path, or a specialised
    // variant that cannot be built), and a failure then logs and leaves the material's batches
    // undrawn, as a material without shaders.
    bool GenerateShaders();
    // Whether GenerateShaders leaves the general variants for later on the tuned paths: on in a
    // browser, where each program costs its compile and link before the first frame can show
    // and the tuned paths draw with the specialised variants; off elsewhere, so that a variant
    // the driver refuses fails the load.
    void SetGeneralShadersOnDemand(bool onDemand) { m_generalOnDemand = onDemand; }
    bool GeneralShadersOnDemand() const { return m_generalOnDemand; }

    // Queues one batch: opaque when the material's opacity is above 0.999, else transparent.
    // False when refused (too many bones, or the list is full).
    bool AddBatch(Material* material, Geometry* geometry, float sortKey, const Mat4* matrices,
                  Light* light0, Light* light1, Light* light2, int32_t first, int32_t count,
                  int32_t boneCount);

    // Draws and empties both queues.
    bool Draw();

    // How Draw works from the next frame on (see above).
    void SetPath(RenderPath path) { m_path = path; }
    RenderPath Path() const { return m_path; }
    // Whether LoadTexture decodes compressed textures (decided by Init, see above).
    bool DecodesCompressedTextures() const { return m_decodeCompressed; }

    World* GetWorld() const { return m_world; }
    ShaderLibrary* GetShaderLibrary() const { return m_shaderLibrary.get(); }
    const BatchList& Opaque() const { return m_opaque; }
    const BatchList& Transparent() const { return m_transparent; }
    size_t LightCount() const { return m_lights.size(); }
    size_t TextureCount() const { return m_textures.size(); }
    size_t MaterialCount() const { return m_materials.size(); }
    size_t GeometryCount() const { return m_geometries.size(); }

    // The inverse-transpose of the upper-left 3 x 3 of m (adjugate over determinant); zero
    // when m is singular.
    static Mat3 InverseTranspose3(const Mat4& m);

private:
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    void DrawList(BatchList& list);
    // The tuned path's variant for a batch (its general one where a specialised one fails).
    ShaderProgram* ProgramFor(const Batch& batch);
    // The material's general variant, plain or skinned, built now if it was left for later.
    ShaderProgram* GeneralProgram(Material& material, bool skinned);
    // Fills program and distance of every batch of the list for the tuned path.
    void Prepare(BatchList& list);

    // Declared in the reverse of the order they go in: the objects that refer to others
    // (materials to programs and textures) go first.
    std::vector<std::unique_ptr<Geometry>> m_geometries;
    std::vector<std::unique_ptr<Light>>    m_lights;
    std::vector<std::shared_ptr<Texture>>  m_textures;
    std::unique_ptr<ShaderLibrary>         m_shaderLibrary;
    std::vector<std::unique_ptr<Material>> m_materials;
    RenderPath             m_path;
    bool                   m_decodeCompressed = false;
#ifdef __EMSCRIPTEN__
    bool                   m_generalOnDemand = true;
#else
    bool                   m_generalOnDemand = false;
#endif
    uint32_t               m_frame = 0;
    BatchList              m_opaque;
    BatchList              m_transparent;
    World*                 m_world;
};

} // namespace Keel
