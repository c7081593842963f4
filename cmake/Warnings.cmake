# SPDX-License-Identifier: MIT
# Warnings shared by firmware and host code.
add_library(hostdxe_warnings INTERFACE)
target_compile_options(hostdxe_warnings INTERFACE -Wall -Wextra -Wshadow -Wno-unused-parameter
                                                  -Wno-missing-field-initializers)
if(HOSTDXE_WERROR)
  target_compile_options(hostdxe_warnings INTERFACE -Werror)
endif()
