# SPDX-License-Identifier: MIT
# The asan preset instruments everything, firmware and host alike; the
# fuzz-campaign preset trades AddressSanitizer for speed (leaks and
# undefined behaviour are still caught).
if(HOSTDXE_SANITIZE)
  set(HOSTDXE_SANITIZER_FLAGS -fsanitize=${HOSTDXE_SANITIZERS} -fno-sanitize-recover=undefined
                              -fno-omit-frame-pointer)
  add_compile_options(${HOSTDXE_SANITIZER_FLAGS})
  add_link_options(${HOSTDXE_SANITIZER_FLAGS})
endif()
