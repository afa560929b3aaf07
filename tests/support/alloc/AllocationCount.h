// AllocationCount: how many times this process has called operator new (every plain, array and
// nothrow form), for tests that show a path allocates nothing:
//     const uint64_t before = testsupport::AllocationCount();
//     ...the path...
//     EXPECT_EQ(testsupport::AllocationCount(), before);
// Linking this library replaces the global operator new and delete of the test program.
#pragma once

#include <cstdint>

namespace testsupport {

uint64_t AllocationCount();

}  // namespace testsupport
