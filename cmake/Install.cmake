# What a package author gets from `cmake --install BUILD --prefix P` and `make package`: the
# programs, the demo installer, a manual page for each, the README, and the stub's debug file
# below lib/debug/.build-id, where debuggers look for it by the stub's build id.
include(GNUInstallDirs)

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
  list(APPEND man_outputs ${out})
endforeach()
add_custom_target(manpages ALL DEPENDS ${man_outputs})

install(TARGETS os2stub arcbuild_cli arcinspect exeinfo mkexe
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Started through OS2_LX_LOADER in place of an installer, never by hand.
install(TARGETS demo_installer RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/os2stub)
install(FILES ${man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/please-wait.png docs/error-box.png DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
if(OS2STUB_SHIP)
  install(CODE "set(OS2STUB_STUB \"$<TARGET_FILE:os2stub>\")")
  install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallDebugFile.cmake)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME os2stub)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "os2stub maintainers <os2stub@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "self-extracting stub of the Tamsel installer, with the archive builder and inspector")
set(CPACK_PACKAGE_DESCRIPTION
    "The stub that a package author puts in front of a Tamsel installation archive to ship one\n executable, with arcbuild to build such packages, arcinspect to list, test and extract\n them, exeinfo and mkexe for installer executables, and a demo installer for trying a\n package locally.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
