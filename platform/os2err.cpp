// The names of the OS/2 codes.
#include "platform/os2err.h"

// Each row of the table becomes one case, so 2 gives "ERROR_FILE_NOT_FOUND". The result is a
// string literal, which nobody frees.
const char* os2ErrorName(std::uint32_t code) {
    switch (code) {
#define OS2_ERROR_NAME(name, value)                                                                \
    case value:                                                                                    \
        return #name;
        OS2_ERROR_TABLE(OS2_ERROR_NAME)
#undef OS2_ERROR_NAME
    }
    return "unknown";
}
