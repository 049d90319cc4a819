# The shipped os2stub runs on the user's machine, not on ours: it links the C++ runtime,
# libgcc, libbz2 and libinih statically, so that it needs the C library alone (Xlib is loaded
# at run time), and nettle (the digest), and it is built for size with its debug information,
# in every build type, in a file beside it.
#
# Part one (before find_package(BZip2)): BZip2::BZip2, PkgConfig::INIH and PkgConfig::NETTLE
# stand for the static library in a target whose OS2STUB_STATIC_LIBS property is set, and for
# the shared one everywhere else, so that tests and tools keep the usual shared libraries.
# Part two (os2stub_ship, called where os2stub is defined): its link and its debug file.

option(OS2STUB_SHIP "Build the self-contained, size-optimised os2stub" ON)
if(OS2STUB_SANITIZE OR OS2STUB_FUZZ)
  # The sanitizer runtimes are shared libraries that the static C++ runtime would fight.
  set(OS2STUB_SHIP OFF)
endif()

if(OS2STUB_SHIP)
  find_library(OS2STUB_BZ2_STATIC NAMES libbz2.a)
  find_library(OS2STUB_INIH_STATIC NAMES libinih.a)
  find_library(OS2STUB_NETTLE_STATIC NAMES libnettle.a)
  foreach(lib "BZ2;libbz2.a;libbz2-dev" "INIH;libinih.a;libinih-dev"
              "NETTLE;libnettle.a;nettle-dev")
    list(GET lib 0 var)
    list(GET lib 1 file)
    list(GET lib 2 package)
    if(NOT OS2STUB_${var}_STATIC)
      message(FATAL_ERROR
        "${file} was not found: the shipped os2stub links it statically. Install the Debian "
        "package ${package} (tools/deps.sh does), or name the file with "
        "-DOS2STUB_${var}_STATIC=PATH, or configure with -DOS2STUB_SHIP=OFF to build against "
        "the shared libraries.")
    endif()
  endforeach()
  set(static_libs "$<BOOL:$<TARGET_PROPERTY:OS2STUB_STATIC_LIBS>>")

  # The same cache entries as FindBZip2, which then keeps this target.
  find_path(BZIP2_INCLUDE_DIR bzlib.h)
  find_library(BZIP2_LIBRARY_RELEASE NAMES bz2 bzip2)
  if(NOT BZIP2_INCLUDE_DIR OR NOT BZIP2_LIBRARY_RELEASE)
    message(FATAL_ERROR "bzlib.h or libbz2 was not found (Debian: libbz2-dev)")
  endif()
  add_library(BZip2::BZip2 INTERFACE IMPORTED)
  set_target_properties(BZip2::BZip2 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${BZIP2_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "$<IF:${static_libs},${OS2STUB_BZ2_STATIC},${BZIP2_LIBRARY_RELEASE}>")

  foreach(lib INIH NETTLE)
    get_target_property(shared PkgConfig::${lib} INTERFACE_LINK_LIBRARIES)
    set_property(TARGET PkgConfig::${lib} PROPERTY
      INTERFACE_LINK_LIBRARIES "$<IF:${static_libs},${OS2STUB_${lib}_STATIC},${shared}>")
  endforeach()

  find_program(OS2STUB_OBJCOPY NAMES objcopy REQUIRED)
endif()

function(os2stub_ship)
  if(NOT OS2STUB_SHIP)
    return()
  endif()
  # Our own code for size, every function and datum in a section of its own, so that the
  # linker drops what the stub never calls; with debug information whatever the build type,
  # since it goes to the debug file and not into the shipped stub.
  foreach(target os2stub stub archive exeprobe lists platform_api platform_os2)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      target_compile_options(${target} PRIVATE -Os -g -ffunction-sections -fdata-sections)
    endif()
  endforeach()
  # The checksum runs over every byte extracted: it keeps the speed of -O2 for 0.3 KiB.
  set_source_files_properties(${PROJECT_SOURCE_DIR}/archive/crc.cpp
                              DIRECTORY ${PROJECT_SOURCE_DIR}/archive
                              PROPERTIES COMPILE_OPTIONS -O2)
  set_target_properties(os2stub PROPERTIES OS2STUB_STATIC_LIBS ON)
  # The stub throws nothing: a terminate handler without the runtime's demangler.
  target_sources(os2stub PRIVATE ${PROJECT_SOURCE_DIR}/platform/posix/terminate.cpp)
  # It decodes bzip2 and never encodes: libbz2's compressor stays out (see the file).
  target_sources(os2stub PRIVATE ${PROJECT_SOURCE_DIR}/archive/bz2_decode_only.cpp)
  target_link_options(os2stub PRIVATE -static-libstdc++ -static-libgcc
                      "LINKER:--gc-sections" "LINKER:--as-needed" "LINKER:--build-id")
  # The shipped file without debug information or symbol table; the debug file beside it,
  # found by debuggers through the debug link (or the build id).
  add_custom_command(TARGET os2stub POST_BUILD
    COMMAND ${OS2STUB_OBJCOPY} --only-keep-debug $<TARGET_FILE:os2stub>
            $<TARGET_FILE:os2stub>.debug
    COMMAND ${OS2STUB_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE:os2stub>.debug
            $<TARGET_FILE:os2stub>
    VERBATIM)
endfunction()
