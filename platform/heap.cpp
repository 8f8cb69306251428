#include "platform/heap.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "platform/machine.h"
#include "platform/process.h"
#include "platform/settings.h"

namespace platform {

namespace {

// The arena, and the bookkeeping kept beside it rather than inside it, so a
// block written past its end cannot wreck the free list. The arena comes from
// calloc: it starts zeroed as before, but a large one is fresh pages the
// kernel zeroes when first touched, so start-up does not write all of it.
struct FreeArena {
  void operator()(std::max_align_t* arena) const { std::free(arena); }
};
std::unique_ptr<std::max_align_t, FreeArena> Arena;
size_t ArenaBytes = 0;
bool Started = false;
// Offset to length, both multiples of HeapGranule.
std::map<size_t, size_t> FreeSpans;
std::map<size_t, size_t> TakenBlocks;
size_t FreeBytes = 0;

static_assert(HeapGranule % alignof(std::max_align_t) == 0, "blocks must stay aligned for any type");

uint8_t* Base() { return reinterpret_cast<uint8_t*>(Arena.get()); }

size_t RoundUp(size_t size) { return (size + HeapGranule - 1) / HeapGranule * HeapGranule; }

// CHIMEWELL_HEAP_BYTES: decimal digits only, at most MaxHeapBytes.
bool ParseHeapBytes(const std::string& text, size_t& bytes) {
  if (text.empty() || text.size() > 12) return false;
  size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  if (value > MaxHeapBytes) return false;
  bytes = value;
  return true;
}

void EnsureStarted() {
  if (!Started) HeapStartup();
}

// The configured size; a malformed setting is rejected and the default used
// until start-up stops on it.
size_t ConfiguredHeapBytes() {
  size_t bytes = DefaultHeapBytes;
  std::string text = EnvironmentValue("CHIMEWELL_HEAP_BYTES");
  if (!text.empty() && !ParseHeapBytes(text, bytes)) {
    bytes = DefaultHeapBytes;
    RejectSetting("CHIMEWELL_HEAP_BYTES", text, "a number of bytes from 0 to " + std::to_string(MaxHeapBytes));
  }
  return bytes;
}

}  // namespace

void HeapReset(size_t bytes) {
  if (bytes > MaxHeapBytes) bytes = MaxHeapBytes;
  ArenaBytes = bytes / HeapGranule * HeapGranule;
  Arena.reset(static_cast<std::max_align_t*>(std::calloc(ArenaBytes / sizeof(std::max_align_t) + 1,
                                                        sizeof(std::max_align_t))));
  if (!Arena) throw std::bad_alloc();
  FreeSpans.clear();
  TakenBlocks.clear();
  if (ArenaBytes > 0) FreeSpans[0] = ArenaBytes;
  FreeBytes = ArenaBytes;
  Started = true;
}

void CheckHeapSetting() { ConfiguredHeapBytes(); }

void HeapStartup() { HeapReset(ConfiguredHeapBytes()); }

void* HeapAllocate(size_t size) {
  EnsureStarted();
  if (size == 0 || size > MaxHeapBlock) return nullptr;
  size_t need = RoundUp(size);
  for (auto span = FreeSpans.begin(); span != FreeSpans.end(); ++span) {
    if (span->second < need) continue;
    size_t offset = span->first;
    size_t rest = span->second - need;
    FreeSpans.erase(span);
    if (rest > 0) FreeSpans[offset + need] = rest;
    TakenBlocks[offset] = need;
    FreeBytes -= need;
    return Base() + offset;
  }
  return nullptr;
}

void HeapRelease(void* block, size_t size) {
  EnsureStarted();
  if (block == nullptr || ArenaBytes == 0) return;
  auto address = reinterpret_cast<uintptr_t>(block);
  auto base = reinterpret_cast<uintptr_t>(Base());
  if (address < base || address >= base + ArenaBytes) return;
  size_t offset = address - base;
  auto taken = TakenBlocks.find(offset);
  // Only a block handed out, given back with the size it was taken with.
  if (taken == TakenBlocks.end() || size == 0 || RoundUp(size) != taken->second) return;
  size_t length = taken->second;
  TakenBlocks.erase(taken);
  FreeBytes += length;

  auto next = FreeSpans.lower_bound(offset);
  if (next != FreeSpans.end() && offset + length == next->first) {
    length += next->second;
    next = FreeSpans.erase(next);
  }
  if (next != FreeSpans.begin()) {
    auto previous = std::prev(next);
    if (previous->first + previous->second == offset) {
      previous->second += length;
      return;
    }
  }
  FreeSpans[offset] = length;
}

size_t HeapFreeBytes() {
  EnsureStarted();
  return FreeBytes;
}

size_t HeapSizeBytes() {
  EnsureStarted();
  return ArenaBytes;
}

size_t HeapLargestFreeBlock() {
  EnsureStarted();
  size_t largest = 0;
  for (const auto& span : FreeSpans)
    if (span.second > largest) largest = span.second;
  // A span may be larger than any one block may be.
  return largest >= RoundUp(MaxHeapBlock) ? MaxHeapBlock : largest;
}

}  // namespace platform
