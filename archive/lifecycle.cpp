// Construction and destruction of the archive reader, and its callback setting.
#include <cstdlib>
#include <cstring>

#include "archive/tsarchive.h"

TSArchive::TSArchive() : BSRoot(&tsArchiveClass), files(1), packHeaders(1) {
    std::memset(&header, 0, sizeof(header));
    std::memset(&extHeader, 0, sizeof(extHeader));
    archiveHandle = 0;
    outputHandle = 0;
    script = nullptr;
    extendedData = nullptr;
    callback = nullptr;
    callbackUser = nullptr;
    lastResult = {TSOutcome::COMPLETE, 0};
    packageTable = -1;
    tsCrcFillTable(crcTable);
}

// The lists are cleared (items first, files before package headers), then the buffers are
// freed; the list objects themselves go afterwards in reverse member order: packHeaders, then
// files. The archive file is the owner's to close.
TSArchive::~TSArchive() {
    files.clear();
    packHeaders.clear();
    std::free(script);
    std::free(extendedData);
}

void TSArchive::setCallback(TSArchiveCallback cb, void* user) {
    callback = cb;
    callbackUser = user;
}
