// The stub's executable carries its identity (identity.h) in the host form of its backend.
#include "platform/posix/identity.h"
#include "stub/identity.h"

OS2_EXECUTABLE_IDENTITY(STUB_BUILD_LEVEL, STUB_ICON_ID, STUB_ICON_ART)
