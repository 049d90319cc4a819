// The executable builder of tools/exeimage under the names the tests use.
#pragma once

#include "tools/exeimage/exeimage.h"

namespace testsupport {

using exeimage::buildExe;
using exeimage::EXE_DOS_HEADER_SIZE;
using exeimage::EXE_LINEAR_HEADER_SIZE;
using exeimage::ExeImage;
using exeimage::ExeSpec;
using exeimage::makeInstallerExe;
using exeimage::tamselDescription;

} // namespace testsupport
