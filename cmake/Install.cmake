# What a package author gets from `cmake --install BUILD --prefix P` and `make package`: the
# programs, the demo installer, a manual page for each, the README, the copyright and
# changelog, and the stub's debug file below lib/debug/.build-id, where debuggers look for it
# by the stub's build id. `make package` puts the debug file in a package of its own,
# os2stub-dbg, as Debian does.
include(GNUInstallDirs)
# Everything but the debug file goes to the os2stub package.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME os2stub)
find_program(OS2STUB_GZIP gzip REQUIRED)
set(OS2STUB_DEB_VERSION ${PROJECT_VERSION}-1)
set(OS2STUB_DEB_MAINTAINER "os2stub maintainers <os2stub@example.org>")

# Manual pages: scdoc sources in docs/man, roff in the build tree. A program's option list
# comes from its own option table (tools/manual), in place of the source's line "%OPTIONS%".
find_program(OS2STUB_SCDOC scdoc REQUIRED)
set(OS2STUB_MAN_PAGES os2stub arcbuild arcinspect exeinfo mkexe demo_installer)
set(man_outputs "")
foreach(page ${OS2STUB_MAN_PAGES})
  set(src ${PROJECT_SOURCE_DIR}/docs/man/${page}.1.scd)
  set(out ${PROJECT_BINARY_DIR}/docs/man/${page}.1)
  set(options "")
  set(make_options "")
  if(NOT page STREQUAL "os2stub")
    set(options ${PROJECT_BINARY_DIR}/docs/man/${page}.options)
    set(make_options COMMAND manual_options ${page} > ${options})
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/docs/man
    ${make_options}
    COMMAND ${CMAKE_COMMAND} -DSRC=${src} -DOPTIONS=${options} -DOUT=${out}
            -DSCDOC=${OS2STUB_SCDOC} -P ${PROJECT_SOURCE_DIR}/cmake/ManualPage.cmake
    DEPENDS ${src} manual_options ${PROJECT_SOURCE_DIR}/cmake/ManualPage.cmake
    COMMENT "Manual page ${page}.1")
  # Installed compressed, as man-db reads them; -n keeps the name and time out of the file.
  add_custom_command(OUTPUT ${out}.gz
    COMMAND ${OS2STUB_GZIP} -9nc ${out} > ${out}.gz
    DEPENDS ${out})
  list(APPEND man_outputs ${out}.gz)
endforeach()
add_custom_target(manpages ALL DEPENDS ${man_outputs})

install(TARGETS os2stub arcbuild_cli arcinspect exeinfo mkexe
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Started through OS2_LX_LOADER in place of an installer, never by hand.
install(TARGETS demo_installer RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/os2stub)
install(FILES ${man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/please-wait.png docs/error-box.png DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# The Debian changelog of this version, compressed as Debian ships it.
configure_file(packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
  COMMAND ${OS2STUB_GZIP} -9nc ${PROJECT_BINARY_DIR}/packaging/changelog.Debian
          > ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.Debian)
add_custom_target(debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
# Each package's documentation directory holds the copyright and the changelog. A library
# linked into the stub adds its holders to the usr/bin/os2stub paragraph of packaging/copyright
# and its licence as a paragraph of its own there.
foreach(component os2stub dbg)
  set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/os2stub)
  if(component STREQUAL "dbg")
    set(docdir ${docdir}-dbg)
  endif()
  install(FILES packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
          DESTINATION ${docdir} COMPONENT ${component})
endforeach()
# What Debian's checker reports about these packages on purpose, each with its reason.
install(FILES packaging/os2stub.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME os2stub)
install(FILES packaging/os2stub-dbg.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME os2stub-dbg
        COMPONENT dbg)
if(OS2STUB_SHIP)
  install(CODE "set(OS2STUB_STUB \"$<TARGET_FILE:os2stub>\")" COMPONENT dbg)
  install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallDebugFile.cmake COMPONENT dbg)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME os2stub)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_CONTACT "${OS2STUB_DEB_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL os2stub dbg)
# Lines of at most 80 characters, as Debian's checker asks.
set(CPACK_DEBIAN_OS2STUB_PACKAGE_NAME os2stub)
set(CPACK_DEBIAN_OS2STUB_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_OS2STUB_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_OS2STUB_DESCRIPTION [[self-extracting stub of the Tamsel installer, and its archive tools
The stub that a package author puts in front of a Tamsel installation archive
to ship one executable, with arcbuild to build such packages, arcinspect to
list, test and extract them, exeinfo and mkexe for installer executables, and
a demo installer for trying a package locally.]])
set(CPACK_DEBIAN_DBG_PACKAGE_NAME os2stub-dbg)
set(CPACK_DEBIAN_DBG_PACKAGE_SECTION debug)
set(CPACK_DEBIAN_DBG_PACKAGE_DEPENDS "os2stub (= ${OS2STUB_DEB_VERSION})")
set(CPACK_DEBIAN_DBG_DESCRIPTION [[debug information of the os2stub self-extracting stub
The debug file of /usr/bin/os2stub, which ships without its symbols; debuggers
find it below /usr/lib/debug/.build-id by the stub's build id.]])
include(CPack)
