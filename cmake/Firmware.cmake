# SPDX-License-Identifier: MIT
#
# Firmware code is freestanding C++: no exceptions, no RTTI, no hosted library
# headers (the include search path holds only the project's own folders, so a
# hosted header fails to compile), and no global constructors (checked on the
# built objects). Each driver is its own image: a static library with its own
# copy of common/ and devicepath/, and a shared module that exports only the
# image entry point.

set(FIRMWARE_COMPILE_OPTIONS
    -ffreestanding
    -nostdinc
    -nostdinc++
    -fno-exceptions
    -fno-rtti
    -fno-threadsafe-statics
    -fno-use-cxa-atexit
    -fno-stack-protector
    # Unwind tables let the host's in-process boot runner unwind through
    # driver frames when a boot ends; clang omits them for ms_abi functions
    # built without exceptions.
    -fasynchronous-unwind-tables
    -fvisibility=hidden
    -fvisibility-inlines-hidden)

set(FIRMWARE_CHECK_SCRIPT ${CMAKE_SOURCE_DIR}/scripts/check-firmware-objects)
include(FirmwareImage)

# Sanitizer instrumentation adds its own module constructors, so the
# global-constructor check only runs on uninstrumented builds (a fuzzing
# service brings its sanitizers in CXXFLAGS).
function(firmware_check_objects target)
  if(NOT HOSTDXE_SANITIZE AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    add_custom_command(TARGET ${target} POST_BUILD
                       COMMAND ${FIRMWARE_CHECK_SCRIPT} $<TARGET_FILE:${target}>
                       COMMENT "Checking ${target} for global constructors" VERBATIM)
  endif()
endfunction()

# A fuzzing build counts coverage in the firmware itself, so that the
# whole-boot fuzzer is guided by the drivers' branches; elsewhere the
# sanitizer runtime's empty coverage callbacks take the counts.
set(FIRMWARE_COVERAGE_OPTIONS)
if(HOSTDXE_FUZZ)
  set(FIRMWARE_COVERAGE_OPTIONS ${HOSTDXE_FUZZ_INSTRUMENTATION_FLAGS})
endif()

# firmware_library(NAME SOURCES...): a static library of firmware code.
function(firmware_library name)
  add_library(${name} STATIC ${ARGN})
  target_compile_options(${name} PRIVATE ${FIRMWARE_COMPILE_OPTIONS} ${FIRMWARE_COVERAGE_OPTIONS})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE hostdxe_warnings)
  firmware_check_objects(${name})
endfunction()

# Collects the firmware sources of a folder, so that every driver can compile
# its own copy of the shared libraries.
function(firmware_sources out dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  # common/native/ holds the processor forms that only the PE images carry.
  list(FILTER sources EXCLUDE REGEX "/common/native/")
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# firmware_driver(NAME ENTRY <file> SOURCES <files...>)
# Builds ${NAME}Lib (the driver's code with its own common/ and devicepath/)
# for unit tests, and ${NAME} (a shared module the host loads as the driver's
# image) whose only exported symbol is _ModuleEntryPoint from ENTRY.
function(firmware_driver name)
  cmake_parse_arguments(ARG "" "ENTRY" "SOURCES" ${ARGN})
  firmware_sources(common_sources ${CMAKE_SOURCE_DIR}/common)
  firmware_sources(devicepath_sources ${CMAKE_SOURCE_DIR}/devicepath)
  firmware_library(${name}Lib ${ARG_SOURCES} ${common_sources} ${devicepath_sources})
  target_compile_definitions(${name}Lib PRIVATE FIRMWARE_MODULE_NAME="${name}")

  add_library(${name} MODULE ${ARG_ENTRY})
  target_compile_options(${name} PRIVATE ${FIRMWARE_COMPILE_OPTIONS} ${FIRMWARE_COVERAGE_OPTIONS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE hostdxe_warnings -Wl,--whole-archive ${name}Lib
                                        -Wl,--no-whole-archive)
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL)
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
                                           LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/drivers)

  firmware_image(${name} DEFINITIONS_FROM ${name}Lib
                 SOURCES ${ARG_ENTRY} ${ARG_SOURCES} ${common_sources} ${devicepath_sources})
endfunction()
