# Include roots that enforce the dependency arrows. Headers are included by their path from the
# top of the tree ("archive/tsarchive.h"), but the top is never an include directory: each
# target gets a root of its own in the build tree that holds only the folders it exposes, one
# link per header. A target sees a header only when it links the library that exposes it, so a
# wrong arrow (lists including an archive header, say) does not compile.
#
# os2stub_expose(TARGET PUBLIC|PRIVATE|INTERFACE FOLDER...): FOLDER's own headers (*.h, not
# those of its subfolders) become visible as "FOLDER/name.h" to the target, and with PUBLIC or
# INTERFACE to every target that links it.
function(os2stub_expose target scope)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  foreach(folder ${ARGN})
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/${folder}
         ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    if(NOT headers)
      message(FATAL_ERROR "os2stub_expose(${target}): ${folder} has no headers")
    endif()
    file(MAKE_DIRECTORY ${root}/${folder})
    foreach(header ${headers})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder}/${header} ${root}/${folder}/${header}
           SYMBOLIC)
    endforeach()
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()
