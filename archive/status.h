// The archive reader's status codes: one table, number and name.
#pragma once

#include <cstdint>

// Each user passes a macro taking name and value, which is expanded once per row: the enum below
// makes enumerators of the rows, tsStatusName makes case labels. A new row therefore reaches both,
// and two rows with the same number fail to compile as duplicate cases.
#define TSARC_STATUS_TABLE(X)                                                                      \
    X(TSARC_OK, 0)                                                                                 \
    X(TSARC_READ_FAILED, 15003)                                                                    \
    X(TSARC_SEEK_FAILED, 15007)                                                                    \
    X(TSARC_BAD_DATA, 15010)                                                                       \
    X(TSARC_TOO_OLD, 15012)                                                                        \
    X(TSARC_NO_HEADER, 15013)                                                                      \
    X(TSARC_SCRIPT_ERROR, 15014)                                                                   \
    X(TSARC_OPEN_FAILED, 15015)                                                                    \
    X(TSARC_UNKNOWN_VERSION, 15016)                                                                \
    X(TSARC_UNKNOWN_METHOD, 15018)                                                                 \
    X(TSARC_NO_SUCH_PACKAGE, 15019)                                                                \
    X(TSARC_OUT_OF_MEMORY, 15020)

// Unscoped, so a code converts to the std::int32_t that functions such as unpack return without a
// cast. TSARC_OK has to stay 0, since walkFileHeaders tests the result of tsExtractPackage against
// a literal 0.
enum : std::int32_t {
#define TSARC_STATUS_ENUM(name, value) name = value,
    TSARC_STATUS_TABLE(TSARC_STATUS_ENUM)
#undef TSARC_STATUS_ENUM
};

// The name of a status code of the table, or "unknown".
const char* tsStatusName(std::int32_t status);
