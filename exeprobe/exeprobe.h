// The executable version probe: reads an executable's DOS and linear headers and the module
// description of its non-resident name table, and cuts the build-level version out of it.
#pragma once

#include <cstdint>

#include "exeprobe/exerecords.h"
#include "platform/os2.h"

constexpr ULONG EXE_FORMAT_DOS = 1;
constexpr ULONG EXE_FORMAT_LINEAR = 4;

constexpr ULONG EXE_OS_UNKNOWN = 0;
constexpr ULONG EXE_OS_DOS = 1;
constexpr ULONG EXE_OS_DOS4 = 2;
constexpr ULONG EXE_OS_OS2 = 3;
constexpr ULONG EXE_OS_WINDOWS = 4;
constexpr ULONG EXE_OS_WIN386 = 5;

struct ExeInfo {
    HFILE file;
    ExeDosHeader* dosHeader; // a copy of the file's first 64 bytes, or null
    ULONG dosHeaderRead;
    ExeLinearHeader* linearHeader; // a copy of the linear header, or null
    ULONG linearHeaderRead;
    ULONG format;
    ULONG is32Bit;
    ULONG targetOs;
    char* description;
    char* vendor;
    char* version;
    char* descriptionText;
};

APIRET exeOpen(PCSZ path, ExeInfo** result);
APIRET exeReadDescription(ExeInfo* info);
APIRET exeClose(ExeInfo* info);
void exeSplitDescription(ExeInfo* info);
char* copySpan(const char* begin, const char* end);
int probeExeVersion(PCSZ path, std::int32_t* major, std::int32_t* minor, std::int32_t* revision);
