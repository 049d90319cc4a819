// The running executable's own file: rtOpenOwnExecutable opens it through /proc/self/exe rather
// than by its name, whose backslashes the path mapping would take for separators; its owner and
// directory are not looked at, since the code of that very file already runs as the user.
// rtOwnImageLength reads where the ELF image ends from the file's own headers: whatever follows
// was appended to it.
#include "platform/posix/descriptor.h"
#include "platform/trusted.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Reads exactly n bytes at position at.
bool readAt(int fd, std::uint64_t at, void* buffer, std::size_t n) {
    if (at > static_cast<std::uint64_t>(INT64_MAX))
        return false;
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got =
            pread(fd, static_cast<char*>(buffer) + done, n - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The largest of end and at + count * size, or false when that cannot be represented.
bool extend(std::uint64_t& end, std::uint64_t at, std::uint64_t count, std::uint64_t size) {
    if (size != 0 && count > (UINT64_MAX - at) / size)
        return false;
    const std::uint64_t last = at + count * size;
    if (last > end)
        end = last;
    return true;
}

// A table of the image grows no larger than this; a header that claims more is not believed.
constexpr std::uint64_t MAX_TABLE_ENTRIES = 1u << 20;

// The end of the image described by the ELF headers of one class: its header, the program
// header table and every segment's file bytes, the section header table and every section that
// occupies file bytes. -1 when the headers do not hold together.
template <typename Ehdr, typename Phdr, typename Shdr> std::int64_t imageEnd(int fd) {
    Ehdr eh;
    if (!readAt(fd, 0, &eh, sizeof eh) || eh.e_ehsize < sizeof eh)
        return -1;
    std::uint64_t end = eh.e_ehsize;
    if (eh.e_phnum != 0) {
        if (eh.e_phentsize < sizeof(Phdr) || !extend(end, eh.e_phoff, eh.e_phnum, eh.e_phentsize))
            return -1;
        for (unsigned i = 0; i < eh.e_phnum; ++i) {
            Phdr ph;
            if (!readAt(fd, eh.e_phoff + std::uint64_t(i) * eh.e_phentsize, &ph, sizeof ph) ||
                !extend(end, ph.p_offset, 1, ph.p_filesz))
                return -1;
        }
    }
    if (eh.e_shoff != 0) {
        if (eh.e_shentsize < sizeof(Shdr))
            return -1;
        // With many sections the count stands in the first section header's size.
        std::uint64_t count = eh.e_shnum;
        Shdr first;
        if (!readAt(fd, eh.e_shoff, &first, sizeof first))
            return -1;
        if (count == 0)
            count = first.sh_size;
        if (count > MAX_TABLE_ENTRIES || !extend(end, eh.e_shoff, count, eh.e_shentsize))
            return -1;
        for (std::uint64_t i = 0; i < count; ++i) {
            Shdr sh;
            if (!readAt(fd, eh.e_shoff + i * eh.e_shentsize, &sh, sizeof sh))
                return -1;
            if (sh.sh_type != SHT_NOBITS && !extend(end, sh.sh_offset, 1, sh.sh_size))
                return -1;
        }
    }
    return end > static_cast<std::uint64_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(end);
}

} // namespace

int rtOpenOwnExecutable(const char* /*name*/) {
    const int fd = open("/proc/self/exe", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return os2posix::highHandle(fd);
}

std::int64_t rtOwnImageLength(int handle) {
    unsigned char ident[EI_NIDENT];
    if (handle < 0 || !readAt(handle, 0, ident, sizeof ident) ||
        std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return -1;
    // Only an image of the host's own byte order can be the one running here.
    const unsigned char hostOrder =
        __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    if (ident[EI_DATA] != hostOrder)
        return -1;
    switch (ident[EI_CLASS]) {
    case ELFCLASS32:
        return imageEnd<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr>(handle);
    case ELFCLASS64:
        return imageEnd<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr>(handle);
    default:
        return -1;
    }
}
