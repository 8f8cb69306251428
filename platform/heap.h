#pragma once
// The program's heap. Like a DOS program's memory it has a fixed size, so the
// free amount is a real figure and a request can fail.
//
// The size is DefaultHeapBytes, or CHIMEWELL_HEAP_BYTES (decimal, 0 to
// MaxHeapBytes) read from the environment when the heap is first used; a
// malformed value stops start-up (platform/settings.h). Blocks
// are taken first fit from a free list kept in address order and merged with
// their neighbours when given back; sizes are rounded up to HeapGranule.

#include <cstddef>

namespace platform {

constexpr size_t MaxHeapBlock = 65521;
constexpr size_t DefaultHeapBytes = 480000;
constexpr size_t MaxHeapBytes = 64u * 1024 * 1024;
constexpr size_t HeapGranule = 16;

// A block of that many bytes, or nullptr when the heap cannot supply it (or
// the size is 0 or above MaxHeapBlock).
void* HeapAllocate(size_t size);
// Gives a block back; size must be the size it was taken with. A block that
// is not one the heap handed out (or is given back twice) is left alone.
void HeapRelease(void* block, size_t size);
// Bytes free in the heap: every block taken lowers it by its size rounded up
// to HeapGranule, and giving the block back raises it by as much.
size_t HeapFreeBytes();

// The size of the heap (a multiple of HeapGranule), once it is in use.
size_t HeapSizeBytes();
// The largest block HeapAllocate can supply now (at most MaxHeapBlock).
size_t HeapLargestFreeBlock();
// A fresh, empty heap of the configured size, the environment read now; the
// first use of the heap does this by itself. Every block handed out before is
// forgotten.
void HeapStartup();
// Reads CHIMEWELL_HEAP_BYTES at machine start, so that a malformed value is
// rejected before the door starts, whenever the heap is first used.
void CheckHeapSetting();
// A fresh, empty heap of that many bytes (rounded down to HeapGranule, at most
// MaxHeapBytes); every block handed out before is forgotten. For tests.
void HeapReset(size_t bytes);

}  // namespace platform
