# SPDX-License-Identifier: MIT
# Removes every file an install listed in its manifest, and nothing else.
# The manifest holds the paths without DESTDIR, as install does.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "nothing to uninstall: ${MANIFEST} does not exist (run the install first)")
endif()
file(STRINGS "${MANIFEST}" files)
foreach(f IN LISTS files)
  if(IS_SYMLINK "$ENV{DESTDIR}${f}" OR EXISTS "$ENV{DESTDIR}${f}")
    message(STATUS "Removing $ENV{DESTDIR}${f}")
    file(REMOVE "$ENV{DESTDIR}${f}")
  else()
    message(STATUS "Already gone: $ENV{DESTDIR}${f}")
  endif()
endforeach()
