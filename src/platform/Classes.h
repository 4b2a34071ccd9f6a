// Streams: the byte sinks and sources that downloads write to. TStream is the
// interface; TMemoryStream keeps everything in one growing block of memory.
// Sizes and positions are 64-bit signed byte counts.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "Exception.h"

// A stream that cannot do what was asked of it (a short read or write, memory
// that cannot be had).
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
 public:
  TStream() = default;
  virtual ~TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Read or write up to Count bytes at the position and move it on; return
  // how many bytes were moved. Count <= 0 moves nothing.
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Moves the position; returns the new position.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

  // Like Read and Write, but all Count bytes or EReadError / EWriteError.
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);

  std::int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(std::int64_t value) { Seek(value, soBeginning); }
  virtual std::int64_t Size();
};

// An in-memory stream. Writing behind the end makes it larger; the block
// grows geometrically, so appending n bytes in small pieces costs O(n).
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // A position may lie behind the end; a write there fills the gap with zeros.
  // A negative position is refused with EStreamError.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return FSize; }

  // Makes the stream Value bytes long (new bytes are zero); the position is
  // kept unless it lay behind the new end.
  void SetSize(std::int64_t value);
  // Empties the stream and gives its memory back.
  void Clear();
  // The bytes (Size of them); may be null while the stream is empty.
  const char* Memory() const { return FMemory.get(); }

 private:
  // The block's capacity goes with it: a large block is given back by its
  // length (BlockMemory.h).
  struct FreeMemory {
    FreeMemory() noexcept : Capacity(0) {}
    std::int64_t Capacity;
    void operator()(char* p) const;
  };
  // Makes room for at least Needed bytes; EStreamError when there is no memory.
  void Reserve(std::int64_t needed);

  std::unique_ptr<char, FreeMemory> FMemory;
  std::int64_t FSize = 0;
  std::int64_t FPosition = 0;
};
