// The shipped stub links the C++ runtime statically and throws nothing. The runtime's default
// terminate handler prints the demangled type of an uncaught exception and so pulls in the
// whole demangler, about 30 KB; this one ends the process as that one does, by abort, without
// it.
#include <cstdlib>

namespace __gnu_cxx {
void __verbose_terminate_handler();
void __verbose_terminate_handler() {
    std::abort();
}
} // namespace __gnu_cxx
