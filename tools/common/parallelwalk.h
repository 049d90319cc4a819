// The tools' package walk on every core: tsExtractPackage's walk, handler calls, verdicts and
// stops, with the files decoded ahead on a pool of workers, in batches (many small files that
// follow each other, or one large one). Each worker reads the archive through a handle of its
// own in large reads; the caller's thread takes the results in the archive's order and hands
// each file to the sink (its name checked, the file made, the bytes written in large pieces,
// the file kept or removed) and to the handler, as the one-threaded walk does. The stub keeps
// the one-threaded walk and its fixed buffer sizes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/pipeline.h"
#include "tools/common/workpool.h"

namespace walk {

// The size of each read of a worker and of each piece written to the sink.
constexpr std::uint32_t LARGE_BLOCK = 1u << 20;

// The decoding side of one run over one archive: the pool of threads (none for 1: the caller's
// thread decodes), and each worker's handle of the archive and its buffers, kept from package
// to package.
class Decoders {
  public:
    explicit Decoders(unsigned threads);
    ~Decoders(); // closes the handles
    Decoders(const Decoders&) = delete;
    Decoders& operator=(const Decoders&) = delete;

    // Per worker, opened on first use as a second handle of the walk's own (rtReopen): the
    // workers read the very file that the caller opened and checked, by no name.
    std::vector<int> handles;
    int archive = -1; // the walk's handle, which the workers' handles are opened from
    std::vector<std::vector<char>> inBufs;
    std::vector<std::vector<std::uint8_t>> outBufs;
    // Last, so that its workers end before what they use goes. Its limits: files run ahead of
    // the one being taken (a stop drops what was decoded behind it), and the bytes queued.
    workpool::OrderedPool pool;
};

// Walks pack of the archive open as handle into sink, with handler, the files decoded by
// decoders. keep: the sink takes the files' bytes (false for a sink that keeps nothing, so
// that the workers hand over none). Returns what tsExtractPackage returns, stop as it sets it.
// The handler and the sink are called on the caller's thread only. The handler hears progress
// as a batch is waited for (0, for its first file) and as a file's bytes reach the sink, is
// asked no retry, and sees each header as it was read (a change that its nextFile makes to it
// counts for the sink and the verdict, not for the decode).
//
// mayTake, when given, tells ahead of the handler whether its nextFile may extract a file: one
// for which it says false is neither read nor decoded, and the handler must pass it over. It
// is asked on the thread that reads the headers, so it may look only at the header and at what
// no other thread changes.
typedef std::function<bool(const TSFileHeader&)> MayTake;
std::int32_t extractPackage(int handle, const TSPackHeader& pack, TSSink& sink,
                            TSExtractHandler& handler, Decoders& decoders, bool keep,
                            TSWalkStop* stop = nullptr, const MayTake* mayTake = nullptr);

} // namespace walk
