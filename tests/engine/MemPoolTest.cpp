// Keel::MemPool: bump order, reset, zero-byte requests and refusal past the block's end.
#include "keel/Logger.h"
#include "keel/MemPool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

TEST(MemPool, ConsecutiveAllocationsFollowEachOther)
{
    Keel::MemPool pool(256);
    uint8_t* a = static_cast<uint8_t*>(pool.Alloc(40));
    uint8_t* b = static_cast<uint8_t*>(pool.Alloc(40));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(b, a + 40);
    // A request of 0 bytes returns the current position and does not advance.
    uint8_t* c = static_cast<uint8_t*>(pool.Alloc(0));
    EXPECT_EQ(c, a + 80);
    EXPECT_EQ(static_cast<uint8_t*>(pool.Alloc(8)), a + 80);
    EXPECT_EQ(pool.Used(), 88u);
}

TEST(MemPool, ResetHandsOutTheBlockFromItsStartAgain)
{
    Keel::MemPool pool(128);
    uint8_t* first = static_cast<uint8_t*>(pool.Alloc(64));
    ASSERT_NE(pool.Alloc(64), nullptr);
    pool.Reset();
    EXPECT_EQ(pool.Used(), 0u);
    EXPECT_EQ(static_cast<uint8_t*>(pool.Alloc(16)), first);
    // The whole capacity is available again after a reset.
    pool.Reset();
    uint8_t* all = static_cast<uint8_t*>(pool.Alloc(128));
    ASSERT_EQ(all, first);
    memset(all, 0xAB, 128);
}

TEST(MemPool, RequestPastTheEndIsRefusedWithAnErrorLine)
{
    std::string logged;
    Keel::Logger::Instance().SetListener(
        [](int, const char* line, void* user) { *static_cast<std::string*>(user) += line; }, &logged);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();

    Keel::MemPool pool(100);
    uint8_t* a = static_cast<uint8_t*>(pool.Alloc(96));
    void* tooMuch = pool.Alloc(8);         // 4 bytes left
    void* huge = pool.Alloc(0xFFFFFFF0u);  // would wrap an additive bound check
    void* exact = pool.Alloc(4);           // the rest still fits

    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    Keel::Logger::Instance().SetListener(nullptr, nullptr);

    EXPECT_EQ(tooMuch, nullptr);
    EXPECT_EQ(huge, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(exact), a + 96);
    EXPECT_EQ(pool.Used(), 100u);
    EXPECT_EQ(logged.rfind("[ KEEL ] ERROR : MemPool: request of 8 bytes refused", 0), 0u) << logged;
    EXPECT_NE(logged.find("[ KEEL ] ERROR : MemPool: request of 4294967280 bytes refused"), std::string::npos);
}

} // namespace
