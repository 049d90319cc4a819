// Link-time interception of the platform's operations, for test doubles. A double takes every
// call of operation op in its program by defining __wrap_op with op's parameters after
// OS2_DOUBLE(op), and reaches the backend's own op underneath as __real_op. The build passes the
// linker --wrap=op for each __wrap_ definition in a double's sources (os2stub_double in
// tests/CMakeLists.txt), so that definition is the whole entry.
#pragma once

// Declares __wrap_op and __real_op with op's type and C linkage.
#define OS2_DOUBLE(op) extern "C" decltype(::op) __wrap_##op, __real_##op
