# SPDX-License-Identifier: MIT
#
# The shipped form of a driver: a PE32+ EFI boot-service driver image built
# from the same sources as its host module, with clang for the x86-64 UEFI
# (Microsoft x64) target and lld-link. The image links no library and imports
# nothing: the compiler helpers and the processor form of the hardware access
# layer (common/native/) are built into it. Whatever compiler the build uses
# for the host, the images are always built with clang.

find_program(HOSTDXE_IMAGE_CXX NAMES clang++ clang++-14 DOC "clang for the driver images")
find_program(HOSTDXE_IMAGE_LINKER NAMES lld-link lld-link-14 DOC "lld-link for the driver images")

set(FIRMWARE_IMAGE_COMPILE_OPTIONS
    --target=x86_64-unknown-windows-msvc
    -std=c++20
    -O2
    -g
    -gdwarf
    -ffreestanding
    -nostdinc
    -fno-exceptions
    -fno-rtti
    -fno-threadsafe-statics
    -fno-stack-protector
    -fno-ms-extensions
    -fno-ms-compatibility
    # An image has no stack-probe routine to call, and no red zone: an
    # interrupt may use the stack below the stack pointer.
    -mno-stack-arg-probe
    -mno-red-zone
    -Wall
    -Wextra
    -Wshadow
    -Wno-unused-parameter
    -Wno-missing-field-initializers)
if(HOSTDXE_WERROR)
  list(APPEND FIRMWARE_IMAGE_COMPILE_OPTIONS -Werror)
endif()

# /Brepro: the COFF time stamp is a hash of the image instead of the time of
# the link, so the same sources link to the same bytes (and the same
# Authenticode digest, which db entries and signatures name).
set(FIRMWARE_IMAGE_LINK_OPTIONS /nodefaultlib /opt:ref /nologo /Brepro)

# The processor-level sources every image carries.
file(GLOB FIRMWARE_IMAGE_NATIVE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/common/native/*.cpp)

# firmware_image(NAME DEFINITIONS_FROM <target> SOURCES <files...>
#                [SUBSYSTEM <name>] [ENTRY <symbol>] [OUTPUT_DIRECTORY <dir>]): builds
# <dir>/NAME.efi (target NAME.efi; dir defaults to ${CMAKE_BINARY_DIR}/drivers),
# and NAME.debug.efi beside it: the same image with its DWARF sections
# appended after the loaded ones, for a debugger (the code and data layout is
# the same). The compile definitions are those of DEFINITIONS_FROM, so both
# forms of a driver are configured alike; without it only
# FIRMWARE_MODULE_NAME is defined. SUBSYSTEM defaults to
# efi_boot_service_driver and ENTRY to _ModuleEntryPoint; test applications
# choose efi_application.
function(firmware_image name)
  cmake_parse_arguments(ARG "" "DEFINITIONS_FROM;SUBSYSTEM;ENTRY;OUTPUT_DIRECTORY" "SOURCES"
                        ${ARGN})
  if(NOT HOSTDXE_IMAGE_CXX OR NOT HOSTDXE_IMAGE_LINKER)
    message(WARNING "clang++ or lld-link not found: ${name}.efi is not built")
    return()
  endif()
  if(NOT ARG_SUBSYSTEM)
    set(ARG_SUBSYSTEM efi_boot_service_driver)
  endif()
  if(NOT ARG_ENTRY)
    set(ARG_ENTRY _ModuleEntryPoint)
  endif()
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/drivers)
  endif()
  set(link_options ${FIRMWARE_IMAGE_LINK_OPTIONS} /subsystem:${ARG_SUBSYSTEM} /entry:${ARG_ENTRY})
  if(ARG_DEFINITIONS_FROM)
    set(definitions "$<TARGET_PROPERTY:${ARG_DEFINITIONS_FROM},COMPILE_DEFINITIONS>")
    # Never empty: every driver defines at least its module name.
    set(definition_flags "-D$<JOIN:${definitions},$<SEMICOLON>-D>")
  else()
    set(definition_flags "-DFIRMWARE_MODULE_NAME=\"${name}\"")
  endif()
  set(objects)
  foreach(source ${ARG_SOURCES} ${FIRMWARE_IMAGE_NATIVE_SOURCES})
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
    set(object ${CMAKE_BINARY_DIR}/images/${name}/${relative}.obj)
    get_filename_component(object_dir ${object} DIRECTORY)
    file(MAKE_DIRECTORY ${object_dir})
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${HOSTDXE_IMAGE_CXX} ${FIRMWARE_IMAGE_COMPILE_OPTIONS} ${definition_flags}
              -I${CMAKE_SOURCE_DIR} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "Building ${relative} for ${name}.efi"
      COMMAND_EXPAND_LISTS VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(image ${ARG_OUTPUT_DIRECTORY}/${name}.efi)
  set(debug_image ${ARG_OUTPUT_DIRECTORY}/${name}.debug.efi)
  add_custom_command(
    OUTPUT ${image} ${debug_image}
    COMMAND ${HOSTDXE_IMAGE_LINKER} ${link_options} /out:${image} ${objects}
    COMMAND ${HOSTDXE_IMAGE_LINKER} ${link_options} /debug:dwarf /out:${debug_image} ${objects}
    COMMAND ${FIRMWARE_CHECK_SCRIPT} ${objects}
    DEPENDS ${objects} ${FIRMWARE_CHECK_SCRIPT}
    COMMENT "Linking ${name}.efi"
    VERBATIM)
  add_custom_target(${name}.efi ALL DEPENDS ${image})
  if(ARG_DEFINITIONS_FROM)
    # A driver image is what gets signed and enrolled: linking it again from
    # the same objects must give the same bytes.
    add_test(NAME ${name}.efi.reproducible
             COMMAND ${CMAKE_COMMAND} -DLINKER=${HOSTDXE_IMAGE_LINKER}
                     "-DOPTIONS=$<JOIN:${link_options},|>" "-DOBJECTS=$<JOIN:${objects},|>"
                     -DIMAGE=${image} -DSCRATCH=${CMAKE_BINARY_DIR}/images/${name}/relinked.efi
                     -P ${CMAKE_SOURCE_DIR}/cmake/CheckReproducibleLink.cmake)
  endif()
endfunction()
