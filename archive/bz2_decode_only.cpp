// Linked into the shipped stub only. The stub decodes bzip2 data and never encodes it, but
// libbz2's one object for the stream calls (bzlib.o) refers to the block compressor, so a
// static link would carry the compressor and its block sort (about 25 KB) for nothing. This
// definition satisfies that reference instead; nothing in the stub can reach it, and were
// something to, it stops the program rather than write a broken stream.
#include <cstdlib>

extern "C" void BZ2_compressBlock(void*, unsigned char) {
    std::abort();
}
