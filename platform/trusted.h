// Opening the files that may hold the installer's archive. Anybody can put a file beside the
// stub, so a file is read only when nobody but the user and root could have put it there or
// could change it: a regular file (no FIFO, device or directory) that it and every directory
// above it belong to the user or root and that nobody else may write to (a sticky directory
// excepted; a group only when it is the user's or root's alone; an ACL only when none of its
// entries, through its mask, lets anybody else write, a directory's default ACL counting for
// what will be made in it), every link on the way theirs too. The checks are made on the
// descriptors opened on the way, so a file swapped in after a listing is refused too, and no
// open ever blocks. While the file is read, nobody may hold it open for writing: a file that
// anybody but root could write is held against writers (on the host, a read lease), and one
// that cannot be held is refused.
#pragma once

#include <cstdint>

extern "C" {

// Opens path (an OS/2 path, mapped as rtOpen maps it) for reading under that rule and holds it
// against writers while the handle is open: a runtime handle (rtfile.h), or -1. A file that a
// process holds open for writing, or that its file system cannot hold, gives -1
// (HostDescribeUnheldFile tells why); once a writer comes for a held file, every rtRead on the
// handle gives -1.
int rtOpenTrusted(const char* path);

// Opens the file of the running executable for reading, whoever owns it and wherever it lies
// (its code already runs as the user): a runtime handle, or -1. name is the executable's path as
// DosQueryModuleName gave it. A backend that can open the running module itself does so and never
// looks the name up, so a name that the path mapping would lead to another file cannot redirect the
// read.
int rtOpenOwnExecutable(const char* name);

// The length of the executable image at the start of the running executable's file, open on
// handle as rtOpenOwnExecutable gave it, as the image's own headers describe it: every byte of
// the file behind it was appended to the image. -1 when the headers do not tell.
std::int64_t rtOwnImageLength(int handle);

} // extern "C"
