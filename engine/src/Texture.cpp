// Keel::Texture: the "qor" file name of a texture name, loading and binding.
#include "keel/Texture.h"

#include <cstring>

#include "keel/Logger.h"

namespace Keel
{

namespace
{
// Loads a texture from a file or from memory into a GL texture, which the object owns and deletes.
// Both loads fill the header, from which TakeTarget picks the cube map or 2D target that Bind
// uses, so a load must succeed before Bind.
const uint32_t kCubeMapBit = 0x1000;
}

Texture::Texture(const CQORTString& name)
    : m_name(name)
{
    memset(&m_header, 0, sizeof(m_header));
}

Texture::~Texture()
{
    if (m_glName != 0)
        glDeleteTextures(1, &m_glName);
}

// Examples: "rock.png" gives "rock.qor", "rock.tg" gives "rock.qor", and "maps.v2/rock" gives
// "maps.v2/rock.qor", because the dot before the slash belongs to a directory.
CQORTString Texture::QorFileName(const CQORTString& name)
{
    CQORTString file(name);
    const int dot = file.find_last_of('.');
    const int slash = file.find_last_of("/\\");
    if (dot < 0 || dot < slash)
    {
        // No extension in the last path component.
        file += ".qor";
        return file;
    }
    const CQORTString::size_type after = static_cast<CQORTString::size_type>(dot) + 1;
    if (file.length() - after < 3)
    {
        // A shorter extension is replaced whole.
        file.resize(after);
        file += "qor";
        return file;
    }
    file[after] = 'q';
    file[after + 1] = 'o';
    file[after + 2] = 'r';
    return file;
}

bool Texture::Load(bool decodeCompressed)
{
    const CQORTString file = QorFileName(m_name);
    Logger& log = Logger::Instance();
    log.Write(LogMessage, "Loading texture '%s'.", file.c_str());
    if (QORTLoadTextureFile(file.c_str(), &m_glName, &m_header, true, 0, decodeCompressed) != 0)
    {
        log.Write(LogError, "Failed to load %s.", file.c_str());
        return false;
    }
    log.Write(LogMessage, "Loaded texture '%s'.", file.c_str());
    TakeTarget();
    return true;
}

// Here the name serves only the log and look-ups by name; no file is opened.
bool Texture::LoadFromMemory(const void* image, size_t byteSize, bool decodeCompressed)
{
    if (QORTTextureLoadFromPointer(image, &m_glName, &m_header, true, 0, nullptr, byteSize,
                                   decodeCompressed) != 0)
    {
        Logger::Instance().Write(LogError, "Failed to load %s.", m_name.c_str());
        return false;
    }
    Logger::Instance().Write(LogMessage, "Loaded texture '%s'.", QorFileName(m_name).c_str());
    TakeTarget();
    return true;
}

// GL fixes a texture's target at its first binding, and binding it to another one is an error, so
// the target has to follow the loaded header.
void Texture::TakeTarget()
{
    m_isCubeMap = (m_header.flags & kCubeMapBit) ? 1 : 0;
    m_target = m_isCubeMap ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
}

// Binds to whichever texture unit is active; the caller selects the unit first.
bool Texture::Bind() const
{
    glBindTexture(m_target, m_glName);
    return true;
}

} // namespace Keel
