// Keel::Renderer: object lists, batch queues on their pools, the two passes and their states.
#include "keel/Renderer.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "gltools/QORTExtensions.h"
#include "keel/Logger.h"
#include "keel/World.h"

namespace Keel
{

static_assert(kAttributeCount == kStreamCount, "each stream slot feeds the attribute location of its number");

namespace
{

// The inverse-transpose bone palette, shared by all draws.
Mat3 s_palette[kMaxBones];

// Sort key for the transparent pass: a NaN key goes last instead of breaking the ordering.
inline float OrderKey(float key)
{
    return std::isnan(key) ? -INFINITY : key;
}

// Front-to-back order of the tuned opaque pass: nearer first; on a tie, batches of one shader
// and then of one material together; then queuing order (the records' addresses in the pool
// rise with it), so that the order never depends on the sort.
bool NearerFirst(const Renderer::Batch* a, const Renderer::Batch* b)
{
    if (a->distance != b->distance)
        return a->distance < b->distance;
    if (a->program != b->program)
        return std::less<const ShaderProgram*>()(a->program, b->program);
    if (a->material != b->material)
        return std::less<const Material*>()(a->material, b->material);
    return std::less<const Renderer::Batch*>()(a, b);
}

} // namespace

// --- BatchList -------------------------------------------------------------------------------

Renderer::BatchList::BatchList()
    : m_pool(static_cast<uint32_t>(kMaxBatches * sizeof(Batch)))
{
    // Grown once to its largest size, so queuing never allocates.
    m_batches.reserve(kMaxBatches);
}

Renderer::BatchList::~BatchList() = default;

Renderer::Batch* Renderer::BatchList::Add()
{
    void* record = m_count < kMaxBatches ? m_pool.Alloc(sizeof(Batch)) : nullptr;
    if (!record)
    {
        if (!m_refusedThisFrame)
            Logger::Instance().Write(LogError, "Batch list full: %d batches queued; further batches of this frame are dropped.", m_count);
        m_refusedThisFrame = true;
        return nullptr;
    }
    Batch* batch = static_cast<Batch*>(record);
    m_batches.push_back(batch);
    ++m_count;
    return batch;
}

void Renderer::BatchList::Clear()
{
    m_count = 0;
    m_batches.clear();
    m_pool.Reset();
    m_refusedThisFrame = false;
}

// --- Renderer --------------------------------------------------------------------------------

Renderer::Renderer(World* world)
    : m_path(world->Desc().renderPath)
    , m_world(world)
{
}

// The objects, the two batch lists and their pools go with the members.
Renderer::~Renderer() = default;

bool Renderer::Init()
{
    QORTExtensionTable::Instance().Load();
    const char* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const bool software = name && (strstr(name, "llvmpipe") || strstr(name, "softpipe"));
    m_decodeCompressed = software && m_path != RenderPath::Written;
    if (m_shaderLibrary)
        return true;
    m_shaderLibrary = std::make_unique<ShaderLibrary>();
    return m_shaderLibrary->Init();
}

Light* Renderer::AddLight(const LightDesc& desc)
{
    m_lights.push_back(std::make_unique<Light>(desc));
    return m_lights.back().get();
}

Texture* Renderer::LoadTexture(const CQORTString& name)
{
    auto texture = std::make_unique<Texture>(name);
    if (!texture->Load(m_decodeCompressed))
        return nullptr;
    m_textures.push_back(std::move(texture));
    return m_textures.back().get();
}

Texture* Renderer::LoadTexture(const CQORTString& name, const void* image, size_t byteSize)
{
    auto texture = std::make_unique<Texture>(name);
    if (!texture->LoadFromMemory(image, byteSize, m_decodeCompressed))
        return nullptr;
    m_textures.push_back(std::move(texture));
    return m_textures.back().get();
}

Texture* Renderer::ShareTexture(std::shared_ptr<Texture> texture)
{
    if (!texture)
        return nullptr;
    m_textures.push_back(std::move(texture));
    return m_textures.back().get();
}

int32_t Renderer::FindTexture(const char* name) const
{
    if (!name)
        return -1;
    for (size_t i = 0; i < m_textures.size(); ++i)
    {
        if (m_textures[i]->Name().compare(name) == 0)
            return static_cast<int32_t>(i);
    }
    return -1;
}

Material* Renderer::AddMaterial(const MaterialDesc& desc)
{
    m_materials.push_back(std::make_unique<Material>(this, desc));
    return m_materials.back().get();
}

Geometry* Renderer::AddGeometry(const GeometryDesc& desc)
{
    auto geometry = std::make_unique<Geometry>(desc);
    if (!geometry->Load())
        return nullptr;
    m_geometries.push_back(std::move(geometry));
    return m_geometries.back().get();
}

bool Renderer::GenerateShaders()
{
    if (!m_shaderLibrary)
        return false;
    const bool later = m_generalOnDemand && m_path != RenderPath::Written;
    for (const std::unique_ptr<Material>& material : m_materials)
    {
        if (later)
        {
            material->SetPrograms(nullptr, nullptr);
            material->DeferPrograms();
            continue;
        }
        ShaderProgram* plain = m_shaderLibrary->GetProgram(material->Flags());
        ShaderProgram* skinned = m_shaderLibrary->GetProgram(material->Flags() | OptHasSkinning);
        material->SetPrograms(plain, skinned);
        if (!plain || !skinned)
            return false;
    }
    return true;
}

ShaderProgram* Renderer::GeneralProgram(Material& material, bool skinned)
{
    if (material.ProgramsDeferred())
    {
        // Tried once: a variant that cannot be built leaves the material without it, as a
        // failed GenerateShaders would.
        material.SetPrograms(m_shaderLibrary->GetProgram(material.Flags()),
                             m_shaderLibrary->GetProgram(material.Flags() | OptHasSkinning));
    }
    return skinned ? material.SkinnedProgram() : material.Program();
}

bool Renderer::AddBatch(Material* material, Geometry* geometry, float sortKey, const Mat4* matrices,
                        Light* light0, Light* light1, Light* light2, int32_t first, int32_t count,
                        int32_t boneCount)
{
    if (boneCount < 0 || boneCount > kMaxBones)
    {
        Logger::Instance().Write(LogError, "Batch refused: %d bones, at most %d are supported.", boneCount, kMaxBones);
        return false;
    }
    // Compared in double precision with the float 0.999.
    BatchList& list = static_cast<double>(material->Desc().opacity) > static_cast<double>(0.999f) ? m_opaque : m_transparent;
    Batch* batch = list.Add();
    if (!batch)
        return false;
    batch->material = material;
    batch->geometry = geometry;
    batch->matrices = matrices;
    batch->sortKey = sortKey;
    batch->first = first;
    batch->count = count;
    batch->boneCount = boneCount;
    batch->lights[0] = light0;
    batch->lights[1] = light1;
    batch->lights[2] = light2;
    batch->program = nullptr;
    batch->distance = 0.0f;
    return true;
}

Mat3 Renderer::InverseTranspose3(const Mat4& m)
{
    // a b c / d e f / g h i are rows of the 3 x 3; element (r, c) is m.f[4c + r].
    const float a = m.f[0], b = m.f[4], c = m.f[8];
    const float d = m.f[1], e = m.f[5], f = m.f[9];
    const float g = m.f[2], h = m.f[6], i = m.f[10];
    // Cofactors: the transpose of the adjugate.
    const float c00 = e * i - f * h, c01 = -(d * i - f * g), c02 = d * h - e * g;
    const float c10 = -(b * i - c * h), c11 = a * i - c * g, c12 = -(a * h - b * g);
    const float c20 = b * f - c * e, c21 = -(a * f - c * d), c22 = a * e - b * d;
    const float det = a * c00 + b * c01 + c * c02;
    Mat3 r;
    if (det == 0.0f)
    {
        memset(r.f, 0, sizeof(r.f));
        return r;
    }
    const float k = 1.0f / det;
    // inverse-transpose (r, c) = cofactor (r, c) / det, stored column-major.
    r.f[0] = c00 * k; r.f[3] = c01 * k; r.f[6] = c02 * k;
    r.f[1] = c10 * k; r.f[4] = c11 * k; r.f[7] = c12 * k;
    r.f[2] = c20 * k; r.f[5] = c21 * k; r.f[8] = c22 * k;
    return r;
}

ShaderProgram* Renderer::ProgramFor(const Batch& batch)
{
    const bool skinned = batch.boneCount != 0;
    Material& material = *batch.material;
    // Without a general variant (and none to come: the shaders were never generated, or it
    // failed) the material has no variant at all.
    const ShaderProgram* general = skinned ? material.SkinnedProgram() : material.Program();
    if (m_path == RenderPath::Written || (!general && !material.ProgramsDeferred()))
        return GeneralProgram(material, skinned);
    const int32_t lighting = m_path == RenderPath::OneColour ? kOneColour : LightSetOf(batch.lights).Index();
    ShaderProgram* program = material.LightingProgram(skinned, lighting);
    if (!program)
    {
        const uint32_t flags = material.Flags() | (skinned ? uint32_t(OptHasSkinning) : 0u);
        program = m_shaderLibrary->GetProgram(flags, lighting);
        if (!program)
        {
            program = GeneralProgram(material, skinned);
            if (!program)
                return nullptr;
            // The build logged why; this material draws with its general variant from now on.
            Logger::Instance().Write(LogWarning, "Drawing flags 0x%x%s with the general shader.", flags,
                                     ShaderLibrary::LightingName(lighting).c_str());
        }
        material.SetLightingProgram(skinned, lighting, program);
    }
    return program;
}

void Renderer::Prepare(BatchList& list)
{
    const Vec3& eye = m_world->Desc().eyePosition;
    for (int32_t b = 0; b < list.Count(); ++b)
    {
        Batch& batch = *list.At(b);
        batch.program = ProgramFor(batch);
        const Vec4 centre = batch.matrices[0] * Vec4(batch.geometry->Centre(), 1.0f);
        const Vec3 toCentre = Vec3(centre) - eye;
        const float distance = toCentre.Dot(toCentre);
        batch.distance = std::isnan(distance) ? INFINITY : distance;
    }
}

void Renderer::DrawList(BatchList& list)
{
    const WorldDesc& w = m_world->Desc();
    const Mat4 viewProjection = w.projection * w.view;
    const Mat4 inverseView = w.view.Inverse();
    const bool tuned = m_path != RenderPath::Written;
    const ShaderProgram* current = nullptr;
    Material::TextureUnits units;
    bool reportedMissingProgram = false;

    for (int32_t b = 0; b < list.Count(); ++b)
    {
        const Batch& batch = *list.At(b);
        const bool skinned = batch.boneCount != 0;
        ShaderProgram* program = tuned ? batch.program : GeneralProgram(*batch.material, skinned);
        if (!program)
        {
            if (!reportedMissingProgram)
                Logger::Instance().Write(LogError, "Batch skipped: its material has no shader; generate the shaders first.");
            reportedMissingProgram = true;
            continue;
        }
        // The written path makes the program current for every batch.
        if (!tuned || program != current)
            glUseProgram(program->program);
        current = program;

        if (skinned)
        {
            glUniformMatrix4fv(program->viewProjection, 1, GL_FALSE, viewProjection.f);
            glUniformMatrix4fv(program->bonePalette, batch.boneCount, GL_FALSE, batch.matrices[0].f);
            const int32_t indexComponents = batch.geometry->Desc().streams[StreamBoneIndices].size;
            glUniform1i(program->boneCount, std::min(batch.boneCount, indexComponents));
            for (int32_t j = 0; j < batch.boneCount; ++j)
                s_palette[j] = InverseTranspose3(batch.matrices[j]);
            glUniformMatrix3fv(program->boneInvTransposePalette, batch.boneCount, GL_FALSE, s_palette[0].f);
        }
        else
        {
            const Mat4 worldViewProjection = viewProjection * batch.matrices[0];
            glUniformMatrix4fv(program->worldViewProjection, 1, GL_FALSE, worldViewProjection.f);
        }

        if (!tuned)
        {
            batch.material->Upload(*program, w.ambientColour, batch.matrices[0]);
        }
        else
        {
            // A program keeps its uniforms: a material's go up once per program and frame.
            if (program->uploadedMaterial != batch.material || program->uploadedFrame != m_frame)
            {
                batch.material->UploadUniforms(*program, w.ambientColour);
                program->uploadedMaterial = batch.material;
                program->uploadedFrame = m_frame;
            }
            batch.material->BindTextures(&units);
            batch.material->UploadWorld(*program, batch.matrices[0]);
        }
        UploadLights(*program, batch.lights, skinned, batch.matrices[0], inverseView, w.eyePosition);

        if (batch.count != 0)
            batch.geometry->Draw(batch.first, batch.count);
        else
            batch.geometry->DrawAll();
    }
    list.Clear();
}

bool Renderer::Draw()
{
    m_world->Clear();
    glEnable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    // A new frame: whatever a program holds from earlier frames (or other code) is not trusted.
    ++m_frame;
    if (m_frame == 0)
        m_frame = 1;

    if (m_path != RenderPath::Written)
    {
        Prepare(m_opaque);
        Batch** opaque = m_opaque.Begin();
        std::sort(opaque, opaque + m_opaque.Count(), NearerFirst);
        Prepare(m_transparent);
    }
    DrawList(m_opaque);

    Batch** begin = m_transparent.Begin();
    std::sort(begin, begin + m_transparent.Count(),
              [](const Batch* a, const Batch* b) { return OrderKey(a->sortKey) > OrderKey(b->sortKey); });
    glDepthMask(GL_FALSE);
    DrawList(m_transparent);
    glDepthMask(GL_TRUE);
    return true;
}

} // namespace Keel
