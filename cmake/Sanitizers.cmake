# SPDX-License-Identifier: MIT
# The asan preset instruments everything, firmware and host alike; the
# fuzz-campaign preset trades AddressSanitizer for speed (leaks and
# undefined behaviour are still caught).
if(HOSTDXE_SANITIZE)
  set(HOSTDXE_SANITIZER_FLAGS -fsanitize=${HOSTDXE_SANITIZERS} -fno-sanitize-recover=undefined
                              -fno-omit-frame-pointer)
  if(NOT HOSTDXE_SANITIZERS MATCHES "address")
    # Without AddressSanitizer's runtime no UBSan runtime is linked:
    # undefined behaviour traps instead of printing its report. The trap
    # form of the function-type check compares type identities that the
    # firmware, built without RTTI, does not carry; the runtime's report
    # form (asan preset) keeps that check.
    list(APPEND HOSTDXE_SANITIZER_FLAGS -fsanitize-trap=undefined -fno-sanitize=function)
  endif()
  add_compile_options(${HOSTDXE_SANITIZER_FLAGS})
  add_link_options(${HOSTDXE_SANITIZER_FLAGS})
endif()
