# Run by cpack after it made the Debian packages, for what CPack 3.25 does
# not do as Debian's own tools do. Each package is unpacked and packed again:
# - the Multi-Arch field, which CPack cannot write;
# - no postinst and postrm: CPack adds them to call ldconfig, which the
#   package's ldconfig trigger does;
# - the shared library without the compiler's .comment and .note sections
#   (CPack strips only the symbols);
# - the debug-symbols package's documentation folder a link to the runtime
#   package's, as Debian's are;
# - md5sums listed anew (CPack lists the debug-symbols package's file by
#   the path it was built at), and Installed-Size counted anew (CPack counts
#   the library before it strips it).
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.d?deb$")
    continue()
  endif()
  set(dir ${deb}.unpacked)
  file(REMOVE_RECURSE ${dir})
  execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${dir} COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${dir}/DEBIAN/postinst ${dir}/DEBIAN/postrm)

  file(READ ${dir}/DEBIAN/control control)
  if(NOT control MATCHES "(^|\n)Package: ([^\n]+)\n")
    message(FATAL_ERROR "${deb}: no Package field")
  endif()
  set(package ${CMAKE_MATCH_2})
  if(package MATCHES "^(.+)-dbgsym$")
    file(MAKE_DIRECTORY ${dir}/usr/share/doc)
    file(CREATE_LINK ${CMAKE_MATCH_1} ${dir}/usr/share/doc/${package} SYMBOLIC)
  endif()

  # Installed-Size as dpkg-gencontrol counts it: KiB per file, rounded up,
  # and one for each folder and link.
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  list(FILTER entries EXCLUDE REGEX "^DEBIAN(/|$)")
  list(SORT entries)
  set(md5sums "")
  set(kib 0)
  foreach(entry IN LISTS entries)
    if(IS_SYMLINK ${dir}/${entry} OR IS_DIRECTORY ${dir}/${entry})
      math(EXPR kib "${kib} + 1")
      continue()
    endif()
    if(entry MATCHES "^usr/lib/[^/]+/[^/]+\\.so\\.")
      execute_process(COMMAND ${CPACK_OBJCOPY_EXECUTABLE} --remove-section=.comment --remove-section=.note
        ${dir}/${entry} COMMAND_ERROR_IS_FATAL ANY)
    endif()
    file(SIZE ${dir}/${entry} size)
    math(EXPR kib "${kib} + (${size} + 1023) / 1024")
    file(MD5 ${dir}/${entry} md5)
    string(APPEND md5sums "${md5}  ${entry}\n")
  endforeach()
  file(WRITE ${dir}/DEBIAN/md5sums "${md5sums}")

  string(REGEX REPLACE "(^|\n)Installed-Size: [0-9]+" "\\1Installed-Size: ${kib}" control "${control}")
  if(NOT control MATCHES "(^|\n)Multi-Arch:")
    string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*\n)" "\\1\\2Multi-Arch: same\n" control "${control}")
  endif()
  file(WRITE ${dir}/DEBIAN/control "${control}")

  execute_process(COMMAND dpkg-deb --root-owner-group --build ${dir} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${dir})
endforeach()
