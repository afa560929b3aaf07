// Keel::MemPool: bump allocation over one block, refusing requests past its end.
#include "keel/MemPool.h"

#include "keel/Logger.h"

namespace Keel
{

// Hands out consecutive pieces of one block that lives as long as the pool; single pieces are not
// given back.
MemPool::MemPool(uint32_t capacity)
    : m_block(std::make_unique<uint8_t[]>(capacity == 0 ? 1 : capacity))
    , m_used(0)
    , m_capacity(capacity)
{
}

MemPool::~MemPool() = default;

void* MemPool::Alloc(uint32_t bytes)
{
    // Subtracting cannot wrap, because m_used never exceeds m_capacity: with 90 of 100 used, 11 is
    // refused.
    if (bytes > m_capacity - m_used)
    {
        Logger::Instance().Write(LogError,
                                 "MemPool: request of %u bytes refused, %u of %u bytes in use.",
                                 bytes, m_used, m_capacity);
        return nullptr;
    }
    void* result = m_block.get() + m_used;
    m_used += bytes;
    return result;
}

} // namespace Keel
