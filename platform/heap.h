#pragma once
// The program's heap. Like a DOS program's memory it has a fixed size, so the
// free amount is a real figure and a request can fail.

#include <cstddef>

namespace platform {

constexpr size_t MaxHeapBlock = 65521;

// A block of that many bytes, or nullptr when the heap cannot supply it (or
// the size is 0 or above MaxHeapBlock).
void* HeapAllocate(size_t size);
// Gives a block back; size must be the size it was taken with.
void HeapRelease(void* block, size_t size);
// Bytes free in the heap.
size_t HeapFreeBytes();

}  // namespace platform
