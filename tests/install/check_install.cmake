# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build tree under a scratch DESTDIR and checks that every file lands in its XDG
# place, nothing lands outside the prefix, the installed launcher runs, and the installed
# desktop entry, icon and metainfo agree with each other.
# Arguments: -DBUILD_DIR=<build tree> -DSCRATCH=<scratch folder> [-DAPPSTREAMCLI=<program>]
#            [-DEXPECT_COMPOSE=ON]

file(REMOVE_RECURSE "${SCRATCH}")
set(ENV{DESTDIR} "${SCRATCH}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix /usr
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${output}")
endif()
set(root "${SCRATCH}/usr")

set(expected
  bin/tessary
  bin/tessary-open
  share/applications/org.tessary.Tessary.desktop
  share/icons/hicolor/scalable/apps/org.tessary.Tessary.svg
  share/metainfo/org.tessary.Tessary.metainfo.xml
  share/tessary/darktable/tessary.lua
  share/tessary/gimp/tessary.py
  share/kio/servicemenus/org.tessary.Tessary.blend.desktop
  share/tessary/thunar/blend-with-tessary.uca.xml
  share/icons/hicolor/16x16/apps/org.tessary.Tessary.png
  share/icons/hicolor/48x48/apps/org.tessary.Tessary.png
  share/icons/hicolor/256x256/apps/org.tessary.Tessary.png
  share/man/man1/tessary.1.gz
  share/man/man1/tessary-compose.1.gz
  share/man/man1/tessary-open.1.gz
  share/bash-completion/completions/tessary-compose
  share/zsh/vendor-completions/_tessary-compose
  share/doc/tessary/copyright
  share/doc/tessary/changelog.gz
  share/tessary/translations/tessary_de.qm
  share/tessary/translations/tessary_fr.qm
  share/tessary/translations/tessary_es.qm)
if(EXPECT_COMPOSE)
  list(APPEND expected bin/tessary-compose)
endif()
foreach(file IN LISTS expected)
  if(NOT EXISTS "${root}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

file(GLOB_RECURSE installed RELATIVE "${SCRATCH}" "${SCRATCH}/*")
foreach(file IN LISTS installed)
  if(NOT file MATCHES "^usr/")
    message(FATAL_ERROR "installed outside the prefix: ${file}")
  endif()
endforeach()

# The desktop entry's icon and program are the ones installed.
file(STRINGS "${root}/share/applications/org.tessary.Tessary.desktop" icon REGEX "^Icon=")
string(REGEX REPLACE "^Icon=" "" icon "${icon}")
if(NOT EXISTS "${root}/share/icons/hicolor/scalable/apps/${icon}.svg")
  message(FATAL_ERROR "the desktop entry's icon ${icon} is not installed")
endif()
if(NOT EXISTS "${root}/share/icons/hicolor/48x48/apps/${icon}.png")
  message(FATAL_ERROR "the desktop entry's icon ${icon} has no PNG rendering")
endif()
file(STRINGS "${root}/share/applications/org.tessary.Tessary.desktop" exec REGEX "^Exec=")
string(REGEX REPLACE "^Exec=([^ ]+).*" "\\1" exec "${exec}")
if(NOT EXISTS "${root}/bin/${exec}")
  message(FATAL_ERROR "the desktop entry runs ${exec}, which is not installed")
endif()

# The launcher finds the editor beside itself, so both must sit in the same folder.
execute_process(COMMAND "${root}/bin/tessary-open" --help
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status OR NOT output MATCHES "^Usage: tessary-open PHOTO")
  message(FATAL_ERROR "installed tessary-open does not run (${status}):\n${output}")
endif()

# "Blend with Tessary" from each file manager reaches the installed launcher with the selection.
execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/../hosts/file_managers_test.sh" "${root}"
  "${BUILD_DIR}/tessary-sample"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status)
  message(FATAL_ERROR "the file managers' actions do not start tessary-open (${status}):\n${output}")
endif()

if(APPSTREAMCLI)
  execute_process(COMMAND "${APPSTREAMCLI}" validate-tree --no-net "${root}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(status)
    message(FATAL_ERROR "appstreamcli validate-tree failed (${status}):\n${output}")
  endif()
endif()

file(REMOVE_RECURSE "${SCRATCH}")
