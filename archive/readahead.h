// Reading the archive file front to back through one buffer. A walk over a package of many
// small files finds the next headers and data already in memory, instead of a read of its own
// for every header, every file's data and every seek between them.
//
// No read of the file asks for more than EXTRACT_BUFFER_SIZE bytes. A request of that size that
// finds nothing buffered goes straight into the caller's memory, so large files are read as
// they would be without the buffer. Without its buffer (no memory for it), every request is one
// read, as if there were none.
//
// While it is in use, the read-ahead owns the handle's position, which may stand ahead of where
// the reading is; settle() puts the handle back there.
#pragma once

#include <cstdint>

class TSReadAhead {
  public:
    explicit TSReadAhead(int handle);
    ~TSReadAhead();
    TSReadAhead(const TSReadAhead&) = delete;
    TSReadAhead& operator=(const TSReadAhead&) = delete;

    // Positions the reading at file offset at; within what is buffered without a call. The
    // position is at, or -1 when the file cannot be positioned there. The first call to make
    // after construction.
    std::int64_t seek(std::int64_t at);
    // Reads n bytes: n; fewer when the file ends first (0 at its end); -1 when a read fails.
    int read(void* buffer, std::uint32_t n);
    // Puts the handle where the reading stands: a seek when the buffer holds bytes not yet
    // read. 0, or -1 when that seek fails.
    int settle();
    // False when the buffer could not be allocated: every request is then a read of its own.
    bool buffered() const { return buffer != nullptr; }

  private:
    int handle;
    char* buffer;
    std::int64_t start = -1;  // the file offset of buffer[0] (-1: none before the first seek);
                              // the handle stands at start + filled
    std::uint32_t filled = 0; // bytes in the buffer
    std::uint32_t at = 0;     // bytes of it read
};
