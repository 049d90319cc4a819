// The inspector's test mode: extracts every package of an archive into a private temporary
// directory, verifies each file's checksum, removes what it wrote and prints a verdict per file.
#pragma once

// Returns the inspector's exit code: 0 when every file verified, 1 otherwise (2: not run).
int arcinspectTest(const char* archivePath);
