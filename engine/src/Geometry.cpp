// Keel::Geometry: buffer upload, the draw with its cache, mapping through the extension table.
#include "keel/Geometry.h"

#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cstring>

#include "gltools/QORTExtensions.h"
#include "keel/Logger.h"

namespace Keel
{

// Uploads vertex and index data into GL buffers, draws them, and maps them so a caller can rewrite
// the contents. The constructor works out the stream mask, index size and centre without touching
// GL. Load creates the buffers and has to come before Draw or Map. All geometries share this
// pointer to the one whose draw last succeeded, and Draw uses it to skip attribute and buffer
// calls whose state still holds. Code that changes those bindings in between must reset it to
// null, as Load, Map and Unmap do.
const Geometry* Geometry::s_drawCache = nullptr;

// --- GeometryBuffer --------------------------------------------------------------------------

bool GeometryBuffer::Load(GLenum bufferTarget, uint32_t size, const void* data, GLenum usage)
{
    target = bufferTarget;
    if (name != 0)
        Release();
    // An empty buffer counts as success and keeps name 0, which is how a geometry without indices
    // passes through Load.
    if (size == 0)
        return true;

    glGenBuffers(1, &name);
    if (glGetError() != GL_NO_ERROR)
    {
        Logger::Instance().Write(LogError, "glGenBuffers failed in Geometry::Load.");
        return false;
    }
    glBindBuffer(target, name);
    // Null data still reserves the storage, with undefined contents, so it can be filled later
    // through Map.
    glBufferData(target, static_cast<GLsizeiptr>(size), data, usage);
    if (glGetError() != GL_NO_ERROR)
    {
        Logger::Instance().Write(LogError, "glBufferData failed in Geometry::Load.");
        return false;
    }
    return true;
}

void GeometryBuffer::Bind() const
{
    glBindBuffer(target, name);
}

void GeometryBuffer::Release()
{
    if (name != 0)
    {
        glDeleteBuffers(1, &name);
        name = 0;
    }
    // Deleting a buffer ends its mapping, so the old pointer must not survive it.
    mapped = nullptr;
}

bool GeometryBuffer::Map(void** out)
{
    if (out == nullptr)
        return true;
    Bind();
    const QORTExtensionTable& ext = QORTExtensionTable::Instance();
    // Mapping is an extension in ES 2.0: without the entry point the result is null and the caller
    // gets false.
    mapped = ext.glMapBufferOES ? ext.glMapBufferOES(target, GL_WRITE_ONLY_OES) : nullptr;
    *out = mapped;
    return mapped != nullptr;
}

bool GeometryBuffer::Unmap()
{
    if (mapped != nullptr)
    {
        // glUnmapBufferOES acts on whatever is bound to the target, so this buffer has to be bound
        // first.
        Bind();
        const QORTExtensionTable& ext = QORTExtensionTable::Instance();
        if (ext.glUnmapBufferOES)
            ext.glUnmapBufferOES(target);
        mapped = nullptr;
    }
    return true;
}

// --- Geometry --------------------------------------------------------------------------------

Geometry::Geometry(const GeometryDesc& desc)
    : m_desc(desc)
{
    for (int slot = 0; slot < kStreamCount; ++slot)
    {
        if (m_desc.streams[slot].size != 0)
        {
            // With only slots 0 and 2 in use the mask becomes 5 and the slot list holds 0, 2.
            m_streamMask |= static_cast<uint8_t>(1u << slot);
            m_activeSlots[m_activeCount++] = slot;
        }
    }
    m_desc.indexSize = m_desc.indexType == GL_UNSIGNED_INT ? 4 : m_desc.indexType == GL_UNSIGNED_BYTE ? 1 : 2;

    // The bounding box of the positions, read with memcpy: the stride need not keep floats aligned.
    const GeometryStream& p = m_desc.streams[StreamPosition];
    // The centre is computed only from float positions that fit inside one stride: with a stride
    // of 32, offset 20 passes (20 + 12 = 32) and offset 24 does not. Vertex 0 seeds both corners,
    // hence the count check.
    if (m_desc.vertexData && p.type == GL_FLOAT && p.size >= 3 && m_desc.vertexCount > 0 &&
        m_desc.stride > 0 && p.offset + 3 * sizeof(float) <= static_cast<uintptr_t>(m_desc.stride))
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(m_desc.vertexData) + p.offset;
        float lo[3], hi[3];
        memcpy(lo, bytes, sizeof(lo));
        memcpy(hi, bytes, sizeof(hi));
        for (int32_t v = 1; v < m_desc.vertexCount; ++v)
        {
            float x[3];
            memcpy(x, bytes + static_cast<size_t>(v) * static_cast<size_t>(m_desc.stride), sizeof(x));
            for (int c = 0; c < 3; ++c)
            {
                lo[c] = std::min(lo[c], x[c]);
                hi[c] = std::max(hi[c], x[c]);
            }
        }
        m_centre = Vec3((lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f);
    }
}

Geometry::~Geometry()
{
    // A later geometry may be created at this address: it must not inherit the cache.
    if (s_drawCache == this)
        s_drawCache = nullptr;
}

bool Geometry::Load()
{
    // Loading rebinds the buffers behind the draw cache's back.
    s_drawCache = nullptr;
    if (!m_vertexBuffer)
        m_vertexBuffer = std::make_unique<GeometryBuffer>();
    else
        m_vertexBuffer->Release();
    if (!m_indexBuffer)
        m_indexBuffer = std::make_unique<GeometryBuffer>();
    else
        m_indexBuffer->Release();

    // Sizes are in bytes: 100 vertices with a stride of 32 take 3200.
    const uint32_t vertexBytes = static_cast<uint32_t>(m_desc.vertexCount) * static_cast<uint32_t>(m_desc.stride);
    if (!m_vertexBuffer->Load(GL_ARRAY_BUFFER, vertexBytes, m_desc.vertexData, m_desc.vertexUsage))
        return false;
    const uint32_t indexBytes = static_cast<uint32_t>(m_desc.indexCount) * static_cast<uint32_t>(m_desc.indexSize);
    return m_indexBuffer->Load(GL_ELEMENT_ARRAY_BUFFER, indexBytes, m_desc.indexData, m_desc.indexUsage);
}

bool Geometry::Draw(int32_t first, int32_t count)
{
    const Geometry* previous = s_drawCache;
    // Cleared until the draw has succeeded, so that after any early return the next draw sets up
    // its state in full.
    s_drawCache = nullptr;
    if (!m_vertexBuffer)
    {
        Logger::Instance().Write(LogError, "Geometry::Draw called before Geometry::Load.");
        return false;
    }

    // With no known previous geometry the complement makes every slot differ, so each is set
    // explicitly: mask 00000101 against 11111010 enables slots 0 and 2 and disables the rest.
    const uint8_t previousMask = previous ? previous->m_streamMask : static_cast<uint8_t>(~m_streamMask);
    if (m_streamMask != previousMask)
    {
        for (int i = 0; i < kStreamCount; ++i)
        {
            const bool here = (m_streamMask >> i) & 1;
            const bool before = (previousMask >> i) & 1;
            if (here && !before)
                glEnableVertexAttribArray(i);
            else if (!here && before)
                glDisableVertexAttribArray(i);
        }
    }

    if (previous != this)
    {
        // glVertexAttribPointer records the buffer bound at the time of the call, so the bind
        // comes first; the offsets below count from that buffer's start.
        m_vertexBuffer->Bind();
        for (int i = 0; i < m_activeCount; ++i)
        {
            const int slot = m_activeSlots[i];
            const GeometryStream& s = m_desc.streams[slot];
            glVertexAttribPointer(slot, s.size, s.type, GL_FALSE, m_desc.stride,
                                  reinterpret_cast<const void*>(s.offset));
        }
    }

    if (m_desc.indexCount == 0)
    {
        glDrawArrays(m_desc.primitiveMode, first, count);
        if (glGetError() != GL_NO_ERROR)
        {
            Logger::Instance().Write(LogError, "glDrawArrays failed in Geometry::Draw.");
            return false;
        }
    }
    else
    {
        if (previous != this)
            m_indexBuffer->Bind();
        // For indexed draws, first counts indices while GL wants bytes: first = 6 with 16-bit
        // indices gives 12.
        const uintptr_t byteOffset = static_cast<uintptr_t>(static_cast<uint32_t>(first)) * static_cast<uint32_t>(m_desc.indexSize);
        glDrawElements(m_desc.primitiveMode, count, m_desc.indexType, reinterpret_cast<const void*>(byteOffset));
        if (glGetError() != GL_NO_ERROR)
        {
            Logger::Instance().Write(LogError, "glDrawElements failed in Geometry::Draw.");
            return false;
        }
    }
    s_drawCache = this;
    return true;
}

bool Geometry::DrawAll()
{
    // An override of -1 means the described count; Unmap sets the overrides, so a caller that
    // wrote fewer vertices can draw just those.
    const int32_t v = m_vertexCountOverride != -1 ? m_vertexCountOverride : m_desc.vertexCount;
    const int32_t i = m_indexCountOverride != -1 ? m_indexCountOverride : m_desc.indexCount;
    if (v == 0 && i == 0)
        return false;
    return Draw(0, i != 0 ? i : v);
}

bool Geometry::Map(void** vertexOut, void** indexOut)
{
    if (!m_vertexBuffer || !m_indexBuffer)
        return false;
    // Mapping rebinds the buffers behind the draw cache's back.
    s_drawCache = nullptr;
    bool ok = vertexOut == nullptr ? true : m_vertexBuffer->Map(vertexOut);
    if (indexOut != nullptr)
        ok = ok && m_indexBuffer->Map(indexOut);
    if (!ok)
    {
        // If the index buffer fails after the vertex buffer was mapped, this undoes the first
        // mapping, so a pointer already handed out is no longer valid. It also returns both counts
        // to the described ones.
        Unmap(-1, -1);
        return false;
    }
    return true;
}

bool Geometry::Unmap(int32_t vertexCount, int32_t indexCount)
{
    s_drawCache = nullptr;
    if (m_vertexBuffer)
        m_vertexBuffer->Unmap();
    if (m_indexBuffer)
        m_indexBuffer->Unmap();
    m_vertexCountOverride = vertexCount;
    m_indexCountOverride = indexCount;
    return true;
}

} // namespace Keel
