/*
 * Gives streams all-or-error transfers and a size found by seeking, and implements the stream kept
 * in one block. Write and SetSize call Reserve before they touch bytes past the old end, so FSize
 * never exceeds the capacity. That capacity lives in the deleter of FMemory, because growing and
 * releasing the block both depend on it.
 */
#include "Classes.h"

#include <cstring>
#include <limits>
#include <string>

#include "BlockMemory.h"

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  if (count > 0 && Read(buffer, count) != count)
    throw EReadError("Not all bytes could be read from the stream");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count > 0 && Write(buffer, count) != count)
    throw EWriteError("Not all bytes could be written to the stream");
}

std::int64_t TStream::Size() {
  const std::int64_t position = Seek(0, soCurrent);
  const std::int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0 || FPosition >= FSize) return 0;
  const std::int64_t n = count < FSize - FPosition ? count : FSize - FPosition;
  std::memcpy(buffer, FMemory.get() + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // FPosition is never negative, so this subtraction cannot overflow, while adding first could.
  if (count > std::numeric_limits<std::int64_t>::max() - FPosition)
    throw EStreamError("Memory stream cannot grow beyond 64-bit sizes");
  const std::int64_t end = FPosition + count;
  if (end > FSize) {
    Reserve(end);
    // Bytes between the old end and a position set behind it read as zeros.
    if (FPosition > FSize)
      std::memset(FMemory.get() + FSize, 0, static_cast<std::size_t>(FPosition - FSize));
    FSize = end;
  }
  std::memcpy(FMemory.get() + FPosition, buffer, static_cast<std::size_t>(count));
  FPosition = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  if (origin == soCurrent) base = FPosition;
  if (origin == soEnd) base = FSize;
  // Neither test can overflow, since base is at least 0. With 10 bytes, an offset of -3 from soEnd
  // gives 7, while -11 throws and leaves the position alone.
  if ((offset < 0 && base + offset < 0) ||
      (offset > 0 && offset > std::numeric_limits<std::int64_t>::max() - base))
    throw EStreamError("Memory stream position out of range");
  FPosition = base + offset;
  return FPosition;
}

void TMemoryStream::SetSize(std::int64_t value) {
  if (value < 0) throw EStreamError("Memory stream size cannot be negative");
  if (value > FSize) {
    Reserve(value);
    std::memset(FMemory.get() + FSize, 0, static_cast<std::size_t>(value - FSize));
  }
  // Shrinking keeps the block; stale bytes behind the new end are zeroed or overwritten when the
  // stream grows over them again.
  FSize = value;
  if (FPosition > FSize) FPosition = FSize;
}

void TMemoryStream::FreeMemory::operator()(char* p) const {
  FreeBlock(p, static_cast<std::size_t>(Capacity));
}

void TMemoryStream::Clear() {
  // The deleter runs here and still needs the old capacity, so that is zeroed only afterwards.
  FMemory.reset();
  FMemory.get_deleter().Capacity = 0;
  FSize = 0;
  FPosition = 0;
}

void TMemoryStream::Reserve(std::int64_t needed) {
  const std::int64_t oldCapacity = FMemory ? FMemory.get_deleter().Capacity : 0;
  if (needed <= oldCapacity) return;
  // Doubling keeps a download of n bytes in blocks at O(n) copying in total.
  std::int64_t capacity = oldCapacity < 8192 ? 8192 : oldCapacity;
  // From an empty stream, 20000 bytes needed gives 8192, 16384, then 32768. Where doubling would
  // overflow, needed itself is taken.
  while (capacity < needed)
    capacity = capacity > std::numeric_limits<std::int64_t>::max() / 2 ? needed : capacity * 2;
  char* grown = nullptr;
  if (static_cast<std::uint64_t>(capacity) <= std::numeric_limits<std::size_t>::max())
    grown = GrowBlock(FMemory.get(), static_cast<std::size_t>(FSize),
                      static_cast<std::size_t>(oldCapacity), static_cast<std::size_t>(capacity));
  if (grown == nullptr)
    throw EStreamError("Out of memory while growing a memory stream to " + std::to_string(needed) +
                       " bytes");
  // GrowBlock has already given up the old block, so it is let go without the deleter, which would
  // free it a second time.
  FMemory.release();
  FMemory.reset(grown);
  FMemory.get_deleter().Capacity = capacity;
}
