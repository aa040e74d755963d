# Read by cpack before it makes the packages.
if(CPACK_GENERATOR STREQUAL "DEB")
  # Without these CPack quietly leaves out the derived dependencies.
  foreach(tool dpkg-shlibdeps file)
    find_program(nbx_tool_${tool} ${tool})
    if(NOT nbx_tool_${tool})
      message(FATAL_ERROR "${tool} is missing: apt-get install dpkg-dev file")
    endif()
  endforeach()
  # A cross build's packages take the target's Debian architecture; told the
  # same by DEB_HOST_ARCH, dpkg-shlibdeps looks for the libraries in the
  # target's multiarch folders and reads them with the target's objdump.
  if(CPACK_NBX_TARGET_TRIPLET)
    execute_process(COMMAND dpkg-architecture -t${CPACK_NBX_TARGET_TRIPLET} -qDEB_HOST_ARCH
      OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    if(failed OR NOT arch)
      message(FATAL_ERROR "no Debian architecture for ${CPACK_NBX_TARGET_TRIPLET}")
    endif()
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${arch})
    set(ENV{DEB_HOST_ARCH} ${arch})
  endif()
endif()
