// Linux: the C heap below MappedBlockBytes, a mapping of its own from there.
#include "BlockMemory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t HugePageBytes = std::size_t{2} << 20;

bool IsLarge(std::size_t capacity) { return capacity >= MappedBlockBytes; }

// Capacity rounded up to whole huge pages: the mapping's length. A block that
// doubles within it stays where it is.
std::size_t MappedLength(std::size_t capacity) {
  if (capacity > SIZE_MAX - HugePageBytes) return SIZE_MAX;  // MapAligned refuses it
  return (capacity + HugePageBytes - 1) / HugePageBytes * HugePageBytes;
}

// An address range of Length bytes starting on a huge-page boundary, so that
// every 2 MiB of it can be one page; null when there is none. With Reserve it
// is only a place, without access, for mremap to move a block to.
char* MapAligned(std::size_t length, bool reserve) {
  const std::size_t slack = HugePageBytes;
  if (length > SIZE_MAX - slack) return nullptr;
  const int protection = reserve ? PROT_NONE : PROT_READ | PROT_WRITE;
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (reserve ? MAP_NORESERVE : 0);
  void* raw = ::mmap(nullptr, length + slack, protection, flags, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + slack - 1) & ~(std::uintptr_t{slack} - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t end = start + length + slack;
  if (end > aligned + length)
    ::munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
  char* block = reinterpret_cast<char*>(aligned);
  // A hint: where the system has no huge page to give, pages stay 4 KiB.
  ::madvise(block, length, MADV_HUGEPAGE);
  return block;
}

}  // namespace

char* GrowBlock(char* block, std::size_t used, std::size_t oldCapacity, std::size_t capacity) {
  if (!IsLarge(capacity)) return static_cast<char*>(std::realloc(block, capacity));
  const std::size_t length = MappedLength(capacity);
  if (!IsLarge(oldCapacity)) {
    char* grown = MapAligned(length, false);
    if (grown == nullptr) return nullptr;
    if (used > 0) std::memcpy(grown, block, used);
    std::free(block);
    return grown;
  }
  const std::size_t oldLength = MappedLength(oldCapacity);
  if (length <= oldLength) return block;
  // The pages move to an aligned range of the new length as they are: no
  // copy, and huge pages stay huge.
  char* target = MapAligned(length, true);
  if (target == nullptr) return nullptr;
  void* moved = ::mremap(block, oldLength, length, MREMAP_MAYMOVE | MREMAP_FIXED, target);
  if (moved == MAP_FAILED) {
    ::munmap(target, length);
    return nullptr;
  }
  // The moved mapping replaces the reserved place whole, and its new part is
  // readable, writable and advised as the old part was.
  return static_cast<char*>(moved);
}

void FreeBlock(char* block, std::size_t capacity) noexcept {
  if (block == nullptr) return;
  if (IsLarge(capacity))
    ::munmap(block, MappedLength(capacity));
  else
    std::free(block);
}
