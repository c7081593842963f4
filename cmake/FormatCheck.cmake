# SPDX-License-Identifier: MIT
# format-check fails when a source differs from the root .clang-format style;
# format rewrites them.
find_program(CLANG_FORMAT NAMES clang-format clang-format-14)
if(CLANG_FORMAT)
  set(format_dirs uefi common devicepath bootselect imageverify host tools tests bench)
  add_custom_target(format-check
                    COMMAND ${CMAKE_SOURCE_DIR}/scripts/format --check
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} VERBATIM)
  add_custom_target(format COMMAND ${CMAKE_SOURCE_DIR}/scripts/format
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} VERBATIM)
  add_test(NAME format-check COMMAND ${CMAKE_SOURCE_DIR}/scripts/format --check
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
endif()
