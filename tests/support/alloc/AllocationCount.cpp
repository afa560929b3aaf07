// The replaced global operator new and delete: malloc and free, with a count of the calls.
#include "AllocationCount.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialized, so it already counts allocations made by static constructors that run
// before main.
std::atomic<uint64_t> gAllocations{0};

void* Allocate(std::size_t size) {
  // Counts the attempt before malloc runs, so a failed one counts too; relaxed order suffices
  // because no other data is published through the counter.
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which the throwing forms below would turn into bad_alloc, so a zero
  // size asks for one byte.
  return std::malloc(size ? size : 1);
}

}  // namespace

uint64_t testsupport::AllocationCount() { return gAllocations.load(std::memory_order_relaxed); }

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
// A null from malloc goes straight to the caller here instead of becoming an exception.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
