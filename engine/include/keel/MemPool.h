// Keel::MemPool: a per-frame bump allocator over one fixed block.
//
// Use:   Keel::MemPool pool(0x10000);  void* p = pool.Alloc(64);  ...  pool.Reset();
// Alloc hands out the next `bytes` of the block without alignment (callers request
// multiples of 8, so results stay 8-aligned). Everything handed out lives until Reset.
// A request that does not fit the rest of the block returns null and logs one error line;
// it never writes or hands out memory past the block. No growth, no locking, no freeing
// of single allocations.
#pragma once

#include <cstdint>
#include <memory>

namespace Keel
{

class MemPool
{
public:
    explicit MemPool(uint32_t capacity);
    virtual ~MemPool();

    // The next `bytes` of the block, or null when they do not fit.
    void* Alloc(uint32_t bytes);
    // Hands the whole block out again from its start.
    void Reset() { m_used = 0; }

    uint32_t Used() const { return m_used; }
    uint32_t Capacity() const { return m_capacity; }

private:
    MemPool(const MemPool&) = delete;
    MemPool& operator=(const MemPool&) = delete;

    std::unique_ptr<uint8_t[]> m_block;
    uint32_t m_used;
    uint32_t m_capacity;
};

} // namespace Keel
