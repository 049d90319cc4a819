// A host file's status in the OS/2 form: FDATE/FTIME in local time, 32-bit sizes, attributes.
#include "platform/posix/filestat.h"

#include <ctime>
#include <limits>

namespace os2posix {

namespace {

// OS/2 dates count years from 1980 in seven bits: 1980 to 2107.
void packTime(std::time_t when, FDATE& date, FTIME& time) {
    std::tm tm{};
    if (!localtime_r(&when, &tm) || tm.tm_year < 80) {
        date.value = (1 << 5) | 1; // 1980-01-01
        time.value = 0;
        return;
    }
    if (tm.tm_year > 207) {
        date.value = (127 << 9) | (12 << 5) | 31;
        time.value = (23 << 11) | (59 << 5) | 29;
        return;
    }
    date.value =
        static_cast<USHORT>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    time.value = static_cast<USHORT>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

ULONG clamp32(long long v) {
    if (v < 0)
        return 0;
    if (static_cast<unsigned long long>(v) > std::numeric_limits<ULONG>::max())
        return std::numeric_limits<ULONG>::max();
    return static_cast<ULONG>(v);
}

} // namespace

void fillStatus(const struct stat& st, const std::string& name, FILESTATUS3& out) {
    out = FILESTATUS3{};
    // The host keeps no creation time; the last write stands in for it.
    packTime(st.st_mtime, out.fdateCreation, out.ftimeCreation);
    packTime(st.st_atime, out.fdateLastAccess, out.ftimeLastAccess);
    packTime(st.st_mtime, out.fdateLastWrite, out.ftimeLastWrite);
    const bool dir = S_ISDIR(st.st_mode);
    out.cbFile = dir ? 0 : clamp32(st.st_size);
    out.cbFileAlloc = dir ? 0 : clamp32(static_cast<long long>(st.st_blocks) * 512);
    ULONG attr = 0;
    if (dir)
        attr |= FILE_DIRECTORY;
    else if (!S_ISREG(st.st_mode))
        attr |= FILE_SYSTEM; // devices, pipes and sockets are no ordinary files
    if (!(st.st_mode & S_IWUSR))
        attr |= FILE_READONLY;
    if (name.size() > 1 && name[0] == '.' && name != "..")
        attr |= FILE_HIDDEN;
    out.attrFile = attr;
}

} // namespace os2posix
