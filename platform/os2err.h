// The OS/2 error codes that this system returns or passes on: one table, number and name.
#pragma once

#include <cstdint>

// Takes the name of a macro and applies it to each row, so that one list yields both the enum
// below and the switch in os2ErrorName. With the row (ERROR_SEEK, 25), the enum gets "ERROR_SEEK =
// 25," and the switch gets a case 25 that returns "ERROR_SEEK". A row added here therefore reaches
// both without another edit. Numbers must be unique, because two rows with the same one would give
// the switch duplicate case labels, which do not compile. The order of rows carries no meaning,
// but each row except the last needs its trailing backslash.
#define OS2_ERROR_TABLE(X)                                                                         \
    X(NO_ERROR, 0)                                                                                 \
    X(ERROR_INVALID_FUNCTION, 1)                                                                   \
    X(ERROR_FILE_NOT_FOUND, 2)                                                                     \
    X(ERROR_PATH_NOT_FOUND, 3)                                                                     \
    X(ERROR_TOO_MANY_OPEN_FILES, 4)                                                                \
    X(ERROR_ACCESS_DENIED, 5)                                                                      \
    X(ERROR_INVALID_HANDLE, 6)                                                                     \
    X(ERROR_NOT_ENOUGH_MEMORY, 8)                                                                  \
    X(ERROR_INVALID_ACCESS, 12)                                                                    \
    X(ERROR_INVALID_DATA, 13)                                                                      \
    X(ERROR_INVALID_DRIVE, 15)                                                                     \
    X(ERROR_CURRENT_DIRECTORY, 16)                                                                 \
    X(ERROR_NO_MORE_FILES, 18)                                                                     \
    X(ERROR_SEEK, 25)                                                                              \
    X(ERROR_WRITE_FAULT, 29)                                                                       \
    X(ERROR_READ_FAULT, 30)                                                                        \
    X(ERROR_GEN_FAILURE, 31)                                                                       \
    X(ERROR_SHARING_VIOLATION, 32)                                                                 \
    X(ERROR_LOCK_VIOLATION, 33)                                                                    \
    X(ERROR_HANDLE_EOF, 38)                                                                        \
    X(ERROR_NOT_SUPPORTED, 50)                                                                     \
    X(ERROR_FILE_EXISTS, 80)                                                                       \
    X(ERROR_CANNOT_MAKE, 82)                                                                       \
    X(ERROR_INVALID_PARAMETER, 87)                                                                 \
    X(ERROR_INTERRUPT, 95)                                                                         \
    X(ERROR_DEVICE_IN_USE, 99)                                                                     \
    X(ERROR_DRIVE_LOCKED, 108)                                                                     \
    X(ERROR_OPEN_FAILED, 110)                                                                      \
    X(ERROR_BUFFER_OVERFLOW, 111)                                                                  \
    X(ERROR_DISK_FULL, 112)                                                                        \
    X(ERROR_INSUFFICIENT_BUFFER, 122)                                                              \
    X(ERROR_INVALID_NAME, 123)                                                                     \
    X(ERROR_NEGATIVE_SEEK, 131)                                                                    \
    X(ERROR_SEEK_ON_DEVICE, 132)                                                                   \
    X(ERROR_ALREADY_EXISTS, 183)                                                                   \
    X(ERROR_INVALID_EXE_SIGNATURE, 191)                                                            \
    X(ERROR_BAD_EXE_FORMAT, 193)                                                                   \
    X(ERROR_ENVVAR_NOT_FOUND, 203)                                                                 \
    X(ERROR_FILENAME_EXCED_RANGE, 206)                                                             \
    X(ERROR_QUE_DUPLICATE, 332)                                                                    \
    X(ERROR_QUE_ELEMENT_NOT_EXIST, 333)                                                            \
    X(ERROR_QUE_NO_MEMORY, 334)                                                                    \
    X(ERROR_QUE_INVALID_NAME, 335)                                                                 \
    X(ERROR_QUE_INVALID_HANDLE, 337)                                                               \
    X(ERROR_QUE_EMPTY, 342)                                                                        \
    X(ERROR_QUE_NAME_NOT_EXIST, 343)                                                               \
    X(ERROR_SMG_INVALID_PROGRAM_TYPE, 457)

// The enum is unscoped and has no name, so the codes can be used without a prefix and convert to
// an integer by themselves, as where a function returns NO_ERROR as an APIRET. The fixed
// underlying type is the one os2ErrorName takes. None of the names may be a macro at this point:
// if a header had defined ERROR_SEEK as 25, its row would expand to "25 = 25," and fail to
// compile.
enum : std::uint32_t {
// The number is written out for each enumerator because the table has gaps. Counting up from
// ERROR_QUE_INVALID_NAME (335) would make ERROR_QUE_INVALID_HANDLE 336, where its row says 337.
// The comma after the last enumerator is allowed.
#define OS2_ERROR_ENUM(name, value) name = value,
    // The helper macro must be defined before this expansion and is undefined right after it, so
    // it does not leak into the files that include this header.
    OS2_ERROR_TABLE(OS2_ERROR_ENUM)
#undef OS2_ERROR_ENUM
};

// The name of an OS/2 code of the table, or "unknown".
const char* os2ErrorName(std::uint32_t code);
