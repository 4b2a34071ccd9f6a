// The memory behind a TMemoryStream: one block that grows. Small blocks come
// from the C heap. On Linux a block of MappedBlockBytes or more is a mapping
// of its own, in whole huge pages (2 MiB) and grown by moving its pages, not
// copying them, so that a download of many megabytes pays a few page faults
// instead of one per 4 KiB, whatever the C heap has been through before. On a
// virtual machine a fault on fresh memory can cost tens of microseconds: for
// a 10 MiB file that was a third of the transfer's time.
#pragma once

#include <cstddef>

constexpr std::size_t MappedBlockBytes = std::size_t{256} << 10;

// A block of Capacity bytes holding the first Used bytes of Block (which is
// null or has OldCapacity bytes, from an earlier call). On success Block is
// given up and must not be used again; null when there is no memory, Block
// left as it was.
char* GrowBlock(char* block, std::size_t used, std::size_t oldCapacity, std::size_t capacity);

// Gives a block of Capacity bytes back; null is ignored.
void FreeBlock(char* block, std::size_t capacity) noexcept;
