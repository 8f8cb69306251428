/*
 * Checks the fixed-size heap by its books: the free bytes, the largest free block and the
 * addresses handed out must be what first fit with sizes rounded to 16 gives. The heap is shared
 * by the whole process, so each test sets it up anew and the fixture puts the default size back.
 * One test compares a long random run with its own tally, and the last one tries settings of
 * CHIMEWELL_HEAP_BYTES.
 */
#include "platform/heap.h"
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/sim/sim_machine.h"

namespace {

using platform::HeapAllocate;
using platform::HeapFreeBytes;
using platform::HeapGranule;
using platform::HeapLargestFreeBlock;
using platform::HeapRelease;
using platform::HeapReset;
using platform::MaxHeapBlock;

// The rounding HeapAllocate applies, worked out here on its own: 100 becomes 115 / 16 = 7
// granules, so 112.
size_t Rounded(size_t size) { return (size + HeapGranule - 1) / HeapGranule * HeapGranule; }

class HeapTest : public ::testing::Test {
 protected:
  void TearDown() override { HeapReset(platform::DefaultHeapBytes); }
};

TEST_F(HeapTest, FreshHeapIsAllFree) {
  HeapReset(480000);
  EXPECT_EQ(platform::HeapSizeBytes(), 480000u);
  EXPECT_EQ(HeapFreeBytes(), 480000u);
  // The free span is 480000 bytes, but one block may not exceed MaxHeapBlock, so the answer is
  // capped.
  EXPECT_EQ(HeapLargestFreeBlock(), MaxHeapBlock);
  HeapReset(1000);  // not a whole number of granules
  // 1000 / 16 gives 62 whole granules, and 62 * 16 is 992.
  EXPECT_EQ(platform::HeapSizeBytes(), 992u);
  EXPECT_EQ(HeapFreeBytes(), 992u);
  EXPECT_EQ(HeapLargestFreeBlock(), 992u);
}

TEST_F(HeapTest, RequestSizes) {
  struct Case {
    // SIZE_MAX has to be refused before rounding: adding 15 would wrap round, and the need would
    // come out as 0.
    size_t size;
    bool granted;
  } cases[] = {
      {0, false}, {1, true}, {16, true}, {17, true}, {1000, true}, {MaxHeapBlock, true}, {MaxHeapBlock + 1, false},
      {SIZE_MAX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    HeapReset(200000);
    void* block = HeapAllocate(c.size);
    EXPECT_EQ(block != nullptr, c.granted);
    if (block == nullptr) {
      EXPECT_EQ(HeapFreeBytes(), 200000u);
      continue;
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u);
    EXPECT_EQ(HeapFreeBytes(), 200000u - Rounded(c.size));
    std::memset(block, 0xAB, c.size);
    HeapRelease(block, c.size);
    EXPECT_EQ(HeapFreeBytes(), 200000u);
  }
}

TEST_F(HeapTest, RunningOutFailsAndLeavesTheRestUsable) {
  HeapReset(100000);
  void* first = HeapAllocate(MaxHeapBlock);
  ASSERT_NE(first, nullptr);
  // 65521 rounds up to 65536, which leaves 34464.
  EXPECT_EQ(HeapFreeBytes(), 100000u - 65536u);
  EXPECT_EQ(HeapAllocate(MaxHeapBlock), nullptr);
  EXPECT_EQ(HeapFreeBytes(), 34464u);
  EXPECT_EQ(HeapLargestFreeBlock(), 34464u);
  // 34464 is 2154 whole granules, so this takes the last free span with nothing over.
  void* rest = HeapAllocate(34464);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(HeapFreeBytes(), 0u);
  EXPECT_EQ(HeapAllocate(1), nullptr);
  HeapRelease(first, MaxHeapBlock);
  HeapRelease(rest, 34464);
  EXPECT_EQ(HeapFreeBytes(), 100000u);
  EXPECT_NE(HeapAllocate(MaxHeapBlock), nullptr);
}

TEST_F(HeapTest, EmptyHeapGrantsNothing) {
  HeapReset(0);
  EXPECT_EQ(HeapFreeBytes(), 0u);
  EXPECT_EQ(HeapAllocate(1), nullptr);
  HeapRelease(nullptr, 1);
  EXPECT_EQ(HeapFreeBytes(), 0u);
}

TEST_F(HeapTest, FirstFitTakesTheLowestHoleThatIsLargeEnough) {
  HeapReset(10000);
  auto* a = static_cast<uint8_t*>(HeapAllocate(100));
  auto* b = static_cast<uint8_t*>(HeapAllocate(1000));
  auto* c = static_cast<uint8_t*>(HeapAllocate(100));
  ASSERT_TRUE(a && b && c);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  HeapRelease(b, 1000);
  // The hole at b is 1008 bytes, so this goes behind c. Then 500 takes 512 of the hole, and 400
  // fits the 496 that remain.
  EXPECT_GT(static_cast<uint8_t*>(HeapAllocate(2000)), c);  // does not fit the hole
  EXPECT_EQ(HeapAllocate(500), b);           // fits the hole, the lowest
  EXPECT_EQ(HeapAllocate(400), b + 512);     // what is left of it
}

TEST_F(HeapTest, NeighboursMergeWhenGivenBack) {
  // The six orders cover a block with free space after it, before it, on both sides and on
  // neither. In "acb", b comes last and joins all three.
  struct Case {
    const char* order;  // the blocks a, b, c given back in this order
  } cases[] = {{"abc"}, {"acb"}, {"bac"}, {"bca"}, {"cab"}, {"cba"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    HeapReset(3 * 20000);
    void* blocks[3];
    for (void*& block : blocks) {
      block = HeapAllocate(20000);
      ASSERT_NE(block, nullptr);
    }
    EXPECT_EQ(HeapFreeBytes(), 0u);
    for (const char* p = c.order; *p != 0; ++p) HeapRelease(blocks[*p - 'a'], 20000);
    EXPECT_EQ(HeapFreeBytes(), 60000u);
    // One span again: a block larger than any two of the pieces fits.
    EXPECT_EQ(HeapLargestFreeBlock(), 60000u);
    EXPECT_EQ(HeapAllocate(60000), blocks[0]);
  }
}

TEST_F(HeapTest, ReleasesOfBlocksNotHandedOutAreIgnored) {
  HeapReset(10000);
  auto* a = static_cast<uint8_t*>(HeapAllocate(100));
  auto* b = static_cast<uint8_t*>(HeapAllocate(100));
  ASSERT_TRUE(a && b);
  size_t free = HeapFreeBytes();
  uint8_t outside[32];
  // a and b take 112 bytes each. a + 16 lies inside the arena but starts no block, 200 rounds to
  // 208 and not to a's 112, and b + 112 is where the free span begins.
  struct Case {
    const char* name;
    void* block;
    size_t size;
  } cases[] = {
      {"null", nullptr, 100},
      {"outside the heap", outside, 16},
      {"inside a block", a + 16, 16},
      {"wrong size", a, 200},
      {"size 0", a, 0},
      {"free space", b + 112, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeapRelease(c.block, c.size);
    EXPECT_EQ(HeapFreeBytes(), free);
  }
  HeapRelease(a, 100);
  EXPECT_EQ(HeapFreeBytes(), free + 112);
  HeapRelease(a, 100);  // twice
  EXPECT_EQ(HeapFreeBytes(), free + 112);
  // The heap still hands out b's neighbour once and only once.
  EXPECT_EQ(HeapAllocate(100), a);
  // a's place is taken again, so this comes from behind b.
  EXPECT_NE(HeapAllocate(100), a);
}

TEST_F(HeapTest, RandomTakesAndReleasesKeepTheBooks) {
  HeapReset(300000);
  std::mt19937 random(12345);
  struct Taken {
    uint8_t* block;
    size_t size;
    uint8_t fill;
  };
  std::vector<Taken> taken;
  size_t used = 0;
  for (int step = 0; step < 4000; ++step) {
    // About two takes to one release, so the heap fills up and refusals are met as well.
    bool take = taken.empty() || random() % 3 != 0;
    if (take) {
      size_t size = 1 + random() % (random() % 8 == 0 ? MaxHeapBlock : 3000);
      auto* block = static_cast<uint8_t*>(HeapAllocate(size));
      if (block == nullptr) {
        // A refusal is right only if no free span could hold the rounded size.
        ASSERT_LT(HeapLargestFreeBlock(), Rounded(size)) << "step " << step;
        continue;
      }
      // The low byte of the step tells blocks apart; it repeats only every 256 steps.
      uint8_t fill = static_cast<uint8_t>(step);
      std::memset(block, fill, size);
      taken.push_back({block, size, fill});
      used += Rounded(size);
    } else {
      size_t index = random() % taken.size();
      Taken t = taken[index];
      // A block overlapping another would have had its bytes overwritten.
      for (size_t i = 0; i < t.size; ++i) ASSERT_EQ(t.block[i], t.fill) << "step " << step;
      HeapRelease(t.block, t.size);
      used -= Rounded(t.size);
      taken.erase(taken.begin() + static_cast<long>(index));
    }
    ASSERT_EQ(HeapFreeBytes(), 300000u - used) << "step " << step;
  }
  for (const Taken& t : taken) HeapRelease(t.block, t.size);
  EXPECT_EQ(HeapFreeBytes(), 300000u);
  EXPECT_EQ(HeapLargestFreeBlock(), MaxHeapBlock);
  EXPECT_NE(HeapAllocate(MaxHeapBlock), nullptr);
}

TEST_F(HeapTest, SizeFromTheEnvironment) {
  // 67108864 is MaxHeapBytes and one more is refused. The 20-digit value is refused for its
  // length, before the sum could overflow.
  struct Case {
    const char* value;  // nullptr: unset
    size_t bytes;
    bool reported;
  } cases[] = {
      {nullptr, 480000, false},   {"", 480000, false},       {"4096", 4096, false},
      {"0", 0, false},            {"67108864", 67108864, false}, {"67108865", 480000, true},
      {"12k", 480000, true},      {"-5", 480000, true},      {"99999999999999999999", 480000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    platform::sim::SimOptions options;
    if (c.value != nullptr) options.environment["CHIMEWELL_HEAP_BYTES"] = c.value;
    platform::sim::StartSimMachine(options);
    // Called outright, because a heap already in use does not read the environment again by
    // itself. The machine must be started first, as its options supply the setting.
    platform::HeapStartup();
    EXPECT_EQ(platform::HeapSizeBytes(), c.bytes);
    EXPECT_EQ(HeapFreeBytes(), c.bytes);
    // A malformed size is held to stop start-up; the default serves until then.
    EXPECT_EQ(platform::SettingFailurePending(), c.reported) << platform::SettingFailureText();
    if (c.reported) {
      EXPECT_NE(platform::SettingFailureText().find("CHIMEWELL_HEAP_BYTES=\"" + std::string(c.value) + "\""),
                std::string::npos)
          << platform::SettingFailureText();
    }
  }
}

}  // namespace
