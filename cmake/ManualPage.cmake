# Makes one manual page: the scdoc source with its line "%OPTIONS%" replaced by the option
# list that the program's own table gives, formatted by scdoc.
# Usage: cmake -DSRC=... -DOPTIONS=... -DOUT=... -DSCDOC=... -P ManualPage.cmake
file(READ ${SRC} page)
if(OPTIONS)
  file(READ ${OPTIONS} list)
  string(REPLACE "%OPTIONS%\n" "${list}" page "${page}")
endif()
file(WRITE ${OUT}.scd "${page}")
execute_process(COMMAND ${SCDOC} INPUT_FILE ${OUT}.scd OUTPUT_FILE ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "scdoc failed on ${SRC}")
endif()
