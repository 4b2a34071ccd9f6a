// Windows: the C heap for every size.
#include <cstdlib>

#include "BlockMemory.h"

char* GrowBlock(char* block, std::size_t, std::size_t, std::size_t capacity) {
  return static_cast<char*>(std::realloc(block, capacity));
}

void FreeBlock(char* block, std::size_t) noexcept { std::free(block); }
