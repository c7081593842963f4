# SPDX-License-Identifier: MIT
#
# cmake -DLINKER=... -DOPTIONS=a|b -DOBJECTS=x|y -DIMAGE=... -DSCRATCH=... -P CheckReproducibleLink.cmake
# Links the objects of an image once more and compares the result with the
# image byte for byte: the same sources must give the same image, or the
# digests that db entries and signatures name would not survive a rebuild.
string(REPLACE "|" ";" options "${OPTIONS}")
string(REPLACE "|" ";" objects "${OBJECTS}")
execute_process(COMMAND ${LINKER} ${options} /out:${SCRATCH} ${objects} RESULT_VARIABLE linked)
if(NOT linked EQUAL 0)
  message(FATAL_ERROR "linking ${SCRATCH} again failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SCRATCH} ${IMAGE} RESULT_VARIABLE differs)
file(REMOVE ${SCRATCH})
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "${IMAGE}: a second link of the same objects gives other bytes")
endif()
