// Keel::Geometry: a mesh on the graphics side. One vertex buffer and one index buffer in GL
// buffer objects, the layout of up to seven interleaved attribute streams, and the draw call.
//
// Use:   Keel::GeometryDesc desc;                 // defaults: see the fields below
//        desc.streams[Keel::StreamPosition] = { GL_FLOAT, 3, 0 };
//        desc.stride = 12; desc.vertexCount = 3; desc.vertexData = verts;
//        desc.primitiveMode = GL_TRIANGLES;
//        Keel::Geometry g(desc);  if (g.Load()) g.DrawAll();
//
// Draw cache: the last geometry drawn is remembered. A draw of the same geometry again binds
// no buffer and sets no attribute pointer; a draw of another one changes only the enabled
// attribute arrays whose stream presence differs. This assumes nothing else touches the
// array/element-array bindings or the enabled arrays between draws: code that does must call
// InvalidateDrawCache(). Loading, mapping and destroying a geometry clear the cache themselves.
// Destroying a geometry deletes its GL buffers in the current context (after a lost context
// the names are unknown to the new one, and deleting them there does nothing).
// What it does not do: no vertex array objects, no normalised attributes.
#pragma once

#include <GLES2/gl2.h>

#include <cstdint>
#include <memory>

#include "math/QORTMath.h"

namespace Keel
{

constexpr int kStreamCount = 7;

// The stream slots of a geometry: slot i feeds attribute location i (AttributeNames[i]).
enum StreamSlot : int32_t
{
    StreamPosition    = 0,  // three floats; the renderer orders opaque batches by their centre
    StreamNormal      = 1,
    StreamTexCoord0   = 2,
    StreamTangent     = 3,
    StreamBinormal    = 4,
    StreamBoneIndices = 5,  // its component count is how many bones a vertex names
    StreamBoneWeights = 6,
};

// One vertex attribute stream inside the interleaved vertex data.
struct GeometryStream
{
    GLenum    type = 0;          // component type, e.g. GL_FLOAT, GL_UNSIGNED_BYTE
    int32_t   size = 0;          // components per vertex 1..4; 0 = stream absent
    uintptr_t offset = 0;        // byte offset inside one interleaved vertex
    uint8_t   normalised = 0;    // carried; attributes are always set up not normalised
};

struct GeometryDesc
{
    GeometryStream streams[kStreamCount];    // by StreamSlot
    int32_t     stride = 0;                  // bytes per interleaved vertex
    int32_t     vertexCount = 0;
    int32_t     indexCount = 0;              // 0: not indexed
    const void* vertexData = nullptr;
    const void* indexData = nullptr;
    GLenum      primitiveMode = 0;
    GLenum      indexType = GL_UNSIGNED_SHORT;
    int32_t     indexSize = 2;               // recomputed from indexType by Geometry
    GLenum      vertexUsage = GL_STATIC_DRAW;
    GLenum      indexUsage = GL_STATIC_DRAW;
};

// One GL buffer object, deleted with it.
class GeometryBuffer
{
public:
    GeometryBuffer() = default;
    ~GeometryBuffer() { Release(); }
    GeometryBuffer(const GeometryBuffer&) = delete;
    GeometryBuffer& operator=(const GeometryBuffer&) = delete;

    bool Load(GLenum target, uint32_t size, const void* data, GLenum usage);
    void Bind() const;
    void Release();
    bool Map(void** out);
    bool Unmap();

    GLuint name = 0;
    GLenum target = 0;
    void*  mapped = nullptr;
};

class Geometry
{
public:
    explicit Geometry(const GeometryDesc& desc);
    ~Geometry();

    // Creates or refreshes both GL buffers; false after logging an error.
    bool Load();
    // Draws count vertices or indices from element first.
    bool Draw(int32_t first, int32_t count);
    // Draws the whole geometry, honouring the count overrides; false when there is nothing.
    bool DrawAll();
    // Maps the requested buffers for writing (GL_OES_mapbuffer); true when every map succeeded.
    bool Map(void** vertexOut, void** indexOut);
    // Unmaps both buffers and stores the counts that DrawAll uses from now on (-1: none).
    bool Unmap(int32_t vertexCount, int32_t indexCount);

    const GeometryDesc& Desc() const { return m_desc; }
    uint8_t StreamMask() const { return m_streamMask; }
    int32_t ActiveCount() const { return m_activeCount; }
    int32_t ActiveSlot(int32_t i) const { return m_activeSlots[i]; }
    const GeometryBuffer* VertexBuffer() const { return m_vertexBuffer.get(); }
    const GeometryBuffer* IndexBuffer() const { return m_indexBuffer.get(); }
    // The middle of the vertex positions' bounding box, from the data the geometry was made
    // with (the origin when they are not three or more floats, or absent). The renderer orders
    // opaque batches by it.
    const Vec3& Centre() const { return m_centre; }

    // Forgets the last geometry drawn, so that the next draw sets everything up.
    static void InvalidateDrawCache() { s_drawCache = nullptr; }
    static const Geometry* DrawCache() { return s_drawCache; }

private:
    Geometry(const Geometry&) = delete;
    Geometry& operator=(const Geometry&) = delete;

    GeometryDesc    m_desc;
    uint8_t         m_streamMask = 0;
    int32_t         m_activeSlots[kStreamCount] = {};
    int32_t         m_activeCount = 0;
    std::unique_ptr<GeometryBuffer> m_vertexBuffer;
    std::unique_ptr<GeometryBuffer> m_indexBuffer;
    int32_t         m_vertexCountOverride = -1;
    int32_t         m_indexCountOverride = -1;
    Vec3            m_centre = Vec3(0.0f, 0.0f, 0.0f);

    static const Geometry* s_drawCache;
};

} // namespace Keel
