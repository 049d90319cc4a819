// The root of the archive reader's small class hierarchy: each object knows its class
// descriptor, which names the class and points at the base class's descriptor.
#pragma once

struct BSClassInfo {
    const char* name;
    const BSClassInfo* base;
};

extern const BSClassInfo bsRootClass;
extern const BSClassInfo tsArchiveClass;
extern const BSClassInfo tsFileLIClass;
extern const BSClassInfo tsPackHeaderLIClass;
extern const BSClassInfo tsFileHeaderLIClass;

class BSRoot {
  public:
    explicit BSRoot(const BSClassInfo* info = &bsRootClass) : classInfo(info) {}
    virtual ~BSRoot() = default;
    BSRoot(const BSRoot&) = delete;
    BSRoot& operator=(const BSRoot&) = delete;

    const char* className() const { return classInfo->name; }
    bool isA(const BSClassInfo* info) const;

  protected:
    const BSClassInfo* classInfo;
};
