/*
 * Keeps a window of the file in memory, from start to start + filled, with at as the reading point
 * inside it. seek moves at while the target lies in the window and empties it otherwise; read
 * drains the window and then refills it; settle drops the unread rest and moves the handle back.
 * Each refill relies on the handle standing at start + filled.
 */
#include "archive/readahead.h"

#include <cstdlib>
#include <cstring>

#include "archive/pipeline.h"
#include "platform/rtfile.h"

TSReadAhead::TSReadAhead(int handle)
    : handle(handle), buffer(static_cast<char*>(std::malloc(EXTRACT_BUFFER_SIZE))) {}

TSReadAhead::~TSReadAhead() {
    std::free(buffer);
}

std::int64_t TSReadAhead::seek(std::int64_t to) {
    // The end of the window counts as inside: with start 1000 and filled 200, seek(1200) sets at
    // to 200, and the next read refills from 1200, where the handle already stands.
    if (to >= start && to - start <= filled) {
        at = static_cast<std::uint32_t>(to - start);
        return to;
    }
    filled = at = 0;
    start = rtSeek(handle, to);
    if (start < 0) {
        start = -1; // nothing matches until the next seek succeeds
        return -1;
    }
    return start;
}

int TSReadAhead::read(void* out, std::uint32_t n) {
    char* to = static_cast<char*>(out);
    std::uint32_t done = 0;
    while (done < n) {
        if (at < filled) {
            const std::uint32_t take = filled - at < n - done ? filled - at : n - done;
            std::memcpy(to + done, buffer + at, take);
            at += take;
            done += take;
            continue;
        }
        // The buffer is used up: it begins again where the handle stands.
        start += filled;
        filled = at = 0;
        const std::uint32_t want = n - done;
        const bool direct = !buffer || want >= EXTRACT_BUFFER_SIZE;
        const int got =
            direct ? rtRead(handle, to + done, want) : rtRead(handle, buffer, EXTRACT_BUFFER_SIZE);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        if (direct) {
            // These bytes bypassed the buffer, so filled stays 0 and start alone has to follow the
            // handle.
            start += got;
            done += static_cast<std::uint32_t>(got);
        } else {
            filled = static_cast<std::uint32_t>(got);
        }
    }
    return static_cast<int>(done);
}

int TSReadAhead::settle() {
    if (at == filled)
        return 0;
    const std::int64_t to = start + at;
    start = rtSeek(handle, to);
    filled = at = 0;
    return start == to ? 0 : -1;
}
