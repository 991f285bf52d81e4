/*
 * Allocates blocks on both sides of the 2 MiB line and fills each one whole, checking 2 MiB
 * alignment of the large blocks outside AddressSanitizer builds; then hands one block through a
 * move construction and a move assignment and checks that reset empties it.
 */
#include "platform/LargeBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace {

constexpr size_t kMiB = size_t{1} << 20;

TEST(LargeBuffer, EverySizeGivesAWholeWritableBlock) {
    // Below, at and past the 2 MiB line, and a size that ends inside a page.
    for (size_t size : {size_t{1}, size_t{64}, 2 * kMiB - 1, 2 * kMiB, 3 * kMiB + 1, 4 * kMiB}) {
        SCOPED_TRACE(size);
        platform::LargeBuffer b = platform::LargeBuffer::allocate(size);
        ASSERT_TRUE(b);
        EXPECT_EQ(size, b.size());
        std::memset(b.get(), 0x5a, size);
        EXPECT_EQ(0x5a, b[0]);
        EXPECT_EQ(0x5a, b[size - 1]);
#ifndef JRX_ADDRESS_SANITIZER
        // From 2 MiB up the block is mapped and aligned; 2 MiB - 1 still comes from the heap.
        if (size >= 2 * kMiB) {
            EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(b.get()) % (2 * kMiB));
        }
#endif
    }
    EXPECT_FALSE(platform::LargeBuffer::allocate(0));
}

TEST(LargeBuffer, MovesHandOverTheBlockAndResetFreesIt) {
    platform::LargeBuffer a = platform::LargeBuffer::allocate(2 * kMiB);
    ASSERT_TRUE(a);
    a[2 * kMiB - 1] = 7;
    uint8_t* block = a.get();

    platform::LargeBuffer b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(0u, a.size());
    EXPECT_EQ(block, b.get());
    EXPECT_EQ(7, b[2 * kMiB - 1]);

    // Assigning over a buffer frees what it held.
    platform::LargeBuffer c = platform::LargeBuffer::allocate(64);
    // Move assignment first resets c, freeing its 64-byte heap block.
    c = std::move(b);
    EXPECT_EQ(block, c.get());
    EXPECT_FALSE(b);

    c.reset();
    EXPECT_FALSE(c);
    EXPECT_EQ(nullptr, c.get());
    c.reset();  // twice is harmless
}

}  // namespace
