// Names of the archive reader's status codes, from the one status table.
#include "archive/status.h"

const char* tsStatusName(std::int32_t status) {
    switch (status) {
#define TSARC_STATUS_NAME(name, value)                                                             \
    case value:                                                                                    \
        return #name;
        TSARC_STATUS_TABLE(TSARC_STATUS_NAME)
#undef TSARC_STATUS_NAME
    }
    return "unknown";
}
