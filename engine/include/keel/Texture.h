// Keel::Texture: one GL texture loaded from a QOR texture file, remembered under the name the
// application asked for.
//
// Use:   Keel::Texture t("wood.png");  if (t.Load()) { glActiveTexture(GL_TEXTURE1); t.Bind(); }
//        or t.LoadFromMemory(bytes, size) for a file the caller read itself.
// Whatever the name's extension, the file opened is the converted one beside it, with the
// extension "qor" (QorFileName): "wood.png" opens "wood.qor", "a.b.png" opens "a.b.qor".
// A longer extension keeps its further characters ("x.tiff" opens "x.qorf"); a shorter one
// is replaced whole ("x.gz" opens "x.qor", "x." opens "x.qor"); a name without an extension
// in its last path component gets ".qor" appended ("dir.d/wood" opens "dir.d/wood.qor").
// What it does not do: no reloading, no sampler state of its own beyond what the loader sets.
#pragma once

#include <GLES2/gl2.h>

#include <cstddef>
#include <cstdint>

#include "foundation/QORTString.h"
#include "gltools/QORTTexture.h"

namespace Keel
{

class Texture
{
public:
    explicit Texture(const CQORTString& name);
    ~Texture();

    // Loads the "qor" file of the name through the read path; true on success. With
    // decodeCompressed, compressed data are decoded to RGBA 8888 even where GL takes them.
    bool Load(bool decodeCompressed = false);
    // Loads a QOR image already in memory (`byteSize` bytes, header first), e.g. read by the
    // caller from a folder of its choosing; true on success. The bytes are not kept.
    bool LoadFromMemory(const void* image, size_t byteSize, bool decodeCompressed = false);
    // Binds the texture to its target on the active texture unit.
    bool Bind() const;

    const CQORTString& Name() const { return m_name; }
    const QORTextureHeader& Header() const { return m_header; }
    GLuint GLName() const { return m_glName; }
    GLenum Target() const { return m_target; }
    bool IsCubeMap() const { return m_isCubeMap != 0; }

    // The file name opened for a texture name.
    static CQORTString QorFileName(const CQORTString& name);

private:
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    // The target from the loaded header: a cube map or a 2D texture.
    void TakeTarget();

    CQORTString      m_name;
    QORTextureHeader m_header;
    GLuint           m_glName = 0;
    GLenum           m_target = GL_TEXTURE_2D;
    int32_t          m_isCubeMap = 0;
};

} // namespace Keel
