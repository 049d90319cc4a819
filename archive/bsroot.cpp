#include "archive/bsroot.h"

// The descriptors refer to each other only by address, so their initialisation order does not
// matter.
const BSClassInfo bsRootClass = {"BSRoot", nullptr};
const BSClassInfo tsArchiveClass = {"TSArchive", &bsRootClass};
const BSClassInfo tsFileLIClass = {"TSFileLI", &bsRootClass};
const BSClassInfo tsPackHeaderLIClass = {"TSPackHeaderLI", &bsRootClass};
const BSClassInfo tsFileHeaderLIClass = {"TSFileHeaderLI", &bsRootClass};

bool BSRoot::isA(const BSClassInfo* info) const {
    for (const BSClassInfo* c = classInfo; c; c = c->base)
        if (c == info)
            return true;
    return false;
}
