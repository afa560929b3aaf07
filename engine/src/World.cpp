// Keel::World: settings, renderer creation and the frame clear.
#include "keel/World.h"

#include <GLES2/gl2.h>

#include "keel/Renderer.h"

namespace Keel
{

// Stores its description, creates the renderer on demand, and clears colour and depth.
World::World(const WorldDesc& desc)
    : m_desc(desc)
{
}

World::~World() = default;

bool World::Init()
{
    // A repeated Init keeps the existing renderer and only initialises it again.
    if (!m_renderer)
        m_renderer = std::make_unique<Renderer>(this);
    return m_renderer->Init();
}

void World::Clear()
{
    glClearColor(m_desc.clearColour.x, m_desc.clearColour.y, m_desc.clearColour.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

} // namespace Keel
