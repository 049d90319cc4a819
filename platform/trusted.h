// Opening the files that may hold the installer's archive. Anybody can put a file beside the
// stub, so a file is read only when the user could have put it there themselves: a regular
// file (no symbolic link is followed; no FIFO, device or directory), owned by the user or by
// root, in a directory that others may not write to unless it has the sticky bit. The checks
// are made on the opened descriptor, so a file swapped in after a listing is refused too, and
// no open ever blocks.
#pragma once

extern "C" {

// Opens path (an OS/2 path, mapped as rtOpen maps it) for reading under that rule: a runtime
// handle (rtfile.h), or -1.
int rtOpenTrusted(const char* path);

// Opens the file of the running executable for reading under that rule: a runtime handle, or
// -1. name is the executable's path as DosQueryModuleName gave it. A backend that can open the
// running module itself does so and never looks the name up, so a name that the path mapping
// would lead to another file cannot redirect the read.
int rtOpenOwnExecutable(const char* name);

} // extern "C"
