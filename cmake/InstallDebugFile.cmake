# Installs the stub's debug file as lib/debug/.build-id/NN/REST.debug, named by the stub's build
# id (read from its GNU build-id note), where debuggers find it without being told.
# OS2STUB_STUB: the built stub; its debug file lies beside it.
file(READ "${OS2STUB_STUB}" elf HEX)
# The note: name size 4, descriptor size 20, type 3 (NT_GNU_BUILD_ID), "GNU\0", then the id.
string(FIND "${elf}" "040000001400000003000000474e5500" at)
if(at LESS 0)
  message(FATAL_ERROR "${OS2STUB_STUB} has no build id")
endif()
math(EXPR at "${at} + 32")
string(SUBSTRING "${elf}" ${at} 40 id)
string(SUBSTRING "${id}" 0 2 dir)
string(SUBSTRING "${id}" 2 38 rest)
set(dest "${CMAKE_INSTALL_PREFIX}/lib/debug/.build-id/${dir}")
file(INSTALL "${OS2STUB_STUB}.debug" DESTINATION "${dest}" PERMISSIONS OWNER_READ OWNER_WRITE
     GROUP_READ WORLD_READ)
file(RENAME "$ENV{DESTDIR}${dest}/os2stub.debug" "$ENV{DESTDIR}${dest}/${rest}.debug")
