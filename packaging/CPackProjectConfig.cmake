# Read by cpack before it makes the packages.
if(CPACK_GENERATOR STREQUAL "DEB")
  # Without these CPack quietly leaves out the derived dependencies.
  foreach(tool dpkg-shlibdeps dpkg-deb file)
    find_program(nbx_tool_${tool} ${tool})
    if(NOT nbx_tool_${tool})
      message(FATAL_ERROR "${tool} is missing: apt-get install dpkg-dev file")
    endif()
  endforeach()
  if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    message(FATAL_ERROR "no Debian architecture known for this tree: configure it on Debian with dpkg-dev installed")
  endif()
  if(NOT CPACK_NBX_DEB_BUILDFLAGS)
    message(FATAL_ERROR "the packages take a library built with Debian's flags: "
      "configure a release build (-DCMAKE_BUILD_TYPE=Release) with -DNBX_DEB_BUILDFLAGS=ON")
  endif()
  # Told the target's architecture, dpkg-shlibdeps looks for the libraries in
  # its multiarch folders and reads them with its objdump.
  set(ENV{DEB_HOST_ARCH} ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
endif()
