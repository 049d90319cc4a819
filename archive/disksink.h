// The one safe writer of extracted files. An archive is outside input, and the stub extracts
// into a shared temporary directory, so:
// - A name that the name rule refuses (absolute, a drive, a ".." or empty component, or a
//   joined path too long) is refused before any directory is made, with nothing written.
// - Files and the directories of their names are made through the calls that never follow a
//   symbolic link below the extraction root and never write into anything but a regular file
//   of our own. The root and the directories written to stay open (TSDirCache), so each file
//   is created relative to its directory's handle, in any order of the files, and a directory
//   is made at most once, not walked to from the root for every file.
// - An attempt that fails after its file was created removes that file again, so no partial or
//   corrupt file is left behind; a file that could not be created is left alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/dircache.h"
#include "archive/namerule.h"
#include "archive/pipeline.h"
#include "platform/rtfile.h"

// What the disk sink does with a file that is there already under the file's name, matched
// without regard to case as the file system matches it: REPLACE empties and rewrites it (the
// stub's extraction into its own fresh directory), KEEP leaves it exactly as it is and the
// file's open gives EXISTS (an extraction into a directory of the user's, where .BASHRC must
// not replace .bashrc), REPLACE_WHOLE writes the new file under a name of its own beside it and
// puts it in the old one's place only once it is whole and its checksum matches, so that a
// file that fails leaves the old one as it was (an extraction that the user asked to
// overwrite).
enum class TSExisting { REPLACE, KEEP, REPLACE_WHOLE };

// The length of the part of text (len bytes) that is the extraction root: up to and including
// its last separator. Text behind that separator joins the file's name, as the plain join would.
std::size_t tsRootLength(const char* text, std::size_t len);

// Writes each file to disk, stamps a complete one with its header's fileTime, and removes one
// that failed. Names are checked by the name rule against the archive's target path, as the
// stub joins them.
class TSDiskSink : public TSSink {
  public:
    // targetPath: the archive header's (zero-terminated within its field). root null: the
    // stub's extraction below targetPath, the part of it up to its last separator being the
    // root and the rest joining the name. root given (a zero-terminated directory path, the
    // current directory when empty): each file goes to root\name, and targetPath counts only
    // for the name rule. existing: the policy for a file that is there already.
    explicit TSDiskSink(const char* targetPath, const char* root = nullptr,
                        TSExisting existing = TSExisting::REPLACE);
    // Below the open directory base (which stays the caller's), in the directory below of it
    // (made when missing; "" for base itself), every directory reached relative to its parent
    // and never through a link. joinTarget: targetPath goes in front of each name, as the stub
    // joins them, and a join that would leave the directory is refused; else targetPath counts
    // only for the name rule.
    TSDiskSink(const char* targetPath, int base, const char* below, TSExisting existing,
               bool joinTarget = false);
    ~TSDiskSink() override;
    TSDiskSink(const TSDiskSink&) = delete;
    TSDiskSink& operator=(const TSDiskSink&) = delete;

    TSOutcome open(const TSFileHeader& header, bool again) override;
    TSOutput& output() override { return out; }
    void close(const TSFileHeader& header, TSOutcome outcome) override;

    // The name below the root of the file that the latest open was for.
    const char* fileName() const { return name; }
    // The name below the root that the open file is written under: fileName(), or the name of
    // its own of a file that is to replace an existing one.
    const char* writtenName() const { return spare[0] ? written : name; }
    // When the latest open failed at a directory: that directory, as the root's text and the
    // path below it name it (TSDirCache::failedDirectory); else "".
    const char* failedDirectory() const { return dirFailed ? dirs.failedDirectory() : ""; }
    // The host's error code when the latest close could not put a whole file in the place of
    // the one it was to replace (that one is then left as it was); else 0.
    int replaceError() const { return replaceFailed; }
    // The handle of the file that is open, or 0.
    int handle() const { return fileHandle; }

  private:
    void init(const char* targetPath);

    char target[256];
    std::size_t targetLen;
    std::size_t rootLen; // of a joined path, in the stub's extraction
    bool rootGiven;
    bool joinTarget = false;
    TSExisting existing;
    TSDirCache dirs;
    char name[256]; // the file's name below the root
    int dir = -1;
    const char* last = name;
    int fileHandle = 0;
    TSHandleOutput out{0};
    char spare[RT_SPARE_NAME_SIZE] = ""; // the file's own name while it replaces another
    char written[256 + RT_SPARE_NAME_SIZE] = "";
    int replaceFailed = 0;
    bool dirFailed = false;
};
