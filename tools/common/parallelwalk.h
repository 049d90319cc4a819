// The tools' package walk on every core: tsExtractPackage's walk, handler calls, verdicts and
// stops, with the files decoded ahead on a pool of workers. Each worker reads the archive
// through a handle of its own in large reads; the caller's thread takes the results in the
// archive's order and hands each file to the sink (its name checked, the file made, the bytes
// written in large pieces, the file kept or removed) and to the handler, as the one-threaded
// walk does. The stub keeps the one-threaded walk and its fixed buffer sizes.
#pragma once

#include <cstdint>

#include "archive/pipeline.h"
#include "tools/common/workpool.h"

namespace walk {

// The size of each read of a worker and of each piece written to the sink.
constexpr std::uint32_t LARGE_BLOCK = 1u << 20;

// The pool's limits for decoding: files run ahead of the one being taken (a stop drops what
// was decoded behind it), and the decoded bytes queued.
inline workpool::Limits decodeLimits() {
    workpool::Limits l;
    l.jobs = 1024;
    return l;
}

// Walks pack of the archive at path (open as handle) into sink, with handler, on pool (a pool
// without workers decodes on the caller's thread, one file after another). keep: the sink takes the files' bytes (false
// for a sink that keeps nothing, so that the workers hand over none). Returns what
// tsExtractPackage returns, stop as it sets it. The handler hears progress as a file is
// waited for (0) and as its bytes reach the sink, is asked no retry, and sees each header as it was read (a change that its nextFile
// makes to it counts for the sink and the verdict, not for the decode).
std::int32_t extractPackage(const char* path, int handle, const TSPackHeader& pack, TSSink& sink,
                            TSExtractHandler& handler, workpool::OrderedPool& pool, bool keep,
                            TSWalkStop* stop = nullptr);

} // namespace walk
