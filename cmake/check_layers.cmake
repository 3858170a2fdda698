# SPDX-License-Identifier: GPL-3.0-or-later
# The layers of Tessary and the outside libraries each may use, checked in every source file.
# Runs when CMake configures the tree and again, as the target layer_check, before any library
# is built from changed files: a wrong-way include fails the configuration or the build.
#
#   cmake -DSOURCE_DIR=<tree> -P cmake/check_layers.cmake
#
# A file belongs to the deepest folder below that names it; tests/, bench/ and fuzz/ may use
# every layer. Each layer may include its own headers and those of the layers it lists (for a
# folder of the engine: the folders its library links), always by their path from the top of
# the tree in quotes ("engine/image/fit_view.h"): a path that climbs
# ("../output/export.h") or starts below the top would reach past the layers, and angle
# brackets are for outside libraries. Our files end in .cpp and .h, the two kinds read here.

cmake_minimum_required(VERSION 3.25)

set(layer_folders
  job
  engine/platform
  engine/image
  engine/bands
  engine/blend
  engine/align
  engine/edges
  engine/exposure
  engine/merge
  engine/stack
  output/codecs
  output
  editor
  app/translation
  app/open/dialog
  app/open
  app/sample
  app/compose
  app)

set(uses_job job)
set(uses_engine/platform job engine/platform)
set(uses_engine/image ${uses_engine/platform} engine/image)
set(uses_engine/bands ${uses_engine/image} engine/bands)
set(uses_engine/blend ${uses_engine/bands} engine/blend)
set(uses_engine/align ${uses_engine/image} engine/align)
set(uses_engine/edges ${uses_engine/image} engine/edges)
set(uses_engine/exposure ${uses_engine/image} engine/exposure)
set(uses_engine/merge ${uses_engine/bands} engine/merge)
set(uses_engine/stack ${uses_engine/blend} engine/edges engine/merge engine/stack)
set(uses_engine ${uses_engine/stack} engine/align engine/exposure)
set(uses_output ${uses_engine/image} engine/align output output/codecs)
set(uses_output/codecs ${uses_output})
set(uses_editor ${uses_engine} output output/codecs editor)
set(uses_app ${uses_editor} app app/open app/translation)
set(uses_app/compose ${uses_editor} app/compose)
set(uses_app/open ${uses_engine/image} app/open app/open/dialog)
set(uses_app/open/dialog app/open/dialog app/translation)
set(uses_app/translation app/translation)
set(uses_app/sample "")

# Outside libraries: the header name (a regular expression) and the folders that may include
# it. libvips, LibRaw, lcms2 and libtiff stay in the platform layer; the encoders and the
# metadata copier, in output/codecs/, are the one place output/ reaches libvips, libtiff, zlib and
# Exiv2; Qt stays in editor/ and app/ (of tessary-open, only its failure dialog and the
# translations it shares with the window); xcb, for the screen's colour profile, in app/.
set(library_names libvips LibRaw lcms2 libtiff Exiv2 zlib Qt OpenCV nlohmann_json xcb)
set(library_libvips "^vips/")
set(library_LibRaw "^libraw/")
set(library_lcms2 "^lcms2")
set(library_libtiff "^tiff")
set(library_Exiv2 "^exiv2/")
set(library_zlib "^zlib\\.h$")
set(library_Qt "^Q[A-Za-z]+$|^Qt[A-Za-z]+/")
set(library_OpenCV "^opencv2/")
set(library_nlohmann_json "^nlohmann/")
set(library_xcb "^xcb/")
set(users_libvips engine/platform output/codecs app/sample)
set(users_LibRaw engine/platform)
set(users_lcms2 engine/platform)
set(users_libtiff engine/platform output/codecs)
set(users_Exiv2 output/codecs)
set(users_zlib output/codecs)
set(users_Qt editor app app/compose app/open/dialog app/translation)
set(users_OpenCV engine/platform)
set(users_nlohmann_json job app/open app/sample)
set(users_xcb app)

# The layer folder of a path inside the tree ("engine/platform/decoder.h" -> engine/platform),
# or "" when no layer holds it.
function(layer_of path result)
  foreach(folder ${layer_folders})
    string(LENGTH "${folder}/" length)
    string(SUBSTRING "${path}" 0 ${length} head)
    if(head STREQUAL "${folder}/")
      set(${result} ${folder} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${result} "" PARENT_SCOPE)
endfunction()

function(check_file relative faults)
  layer_of("${relative}" layer)
  if(NOT layer)
    set(${faults} "${relative}: in no layer's folder (an engine file belongs to its family's \
folder)" PARENT_SCOPE)
    return()
  endif()
  file(STRINGS "${SOURCE_DIR}/${relative}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  set(found "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]*).*$" "\\1;\\2" parts "${line}")
    list(GET parts 0 quote)
    list(GET parts 1 header)
    layer_of("${header}" target)
    if(quote STREQUAL "\"" AND header MATCHES "(^|/)\\.\\.?/")
      list(APPEND found "${relative} includes \"${header}\": a path that climbs; name the \
header by its path from the top of the tree")
    elseif(quote STREQUAL "\"" AND NOT target AND NOT header MATCHES "^[A-Za-z0-9_]+\\.moc$")
      list(APPEND found "${relative} includes \"${header}\": not a path from the top of the \
tree (job/, engine/, output/, editor/, app/)")
    elseif(quote STREQUAL "<" AND target)
      list(APPEND found "${relative} includes <${header}>: our own headers are included in quotes")
    elseif(quote STREQUAL "\"" AND header MATCHES "\\.(hpp|hh|hxx|inl|ipp|tpp)$")
      list(APPEND found "${relative} includes \"${header}\": our headers end in .h")
    elseif(quote STREQUAL "\"")
      if(target AND NOT target IN_LIST uses_${layer})
        string(REPLACE ";" ", " allowed "${uses_${layer}}")
        list(APPEND found "${relative} includes \"${header}\": ${layer}/ may include only ${allowed}")
      endif()
    endif()
    foreach(library ${library_names})
      if(header MATCHES "${library_${library}}" AND NOT layer IN_LIST users_${library})
        string(REPLACE ";" ", " allowed "${users_${library}}")
        list(APPEND found "${relative} includes <${header}>: ${library} belongs to ${allowed}")
      endif()
    endforeach()
  endforeach()
  set(${faults} "${found}" PARENT_SCOPE)
endfunction()

function(check_layers)
  set(sources "")
  set(faults "")
  foreach(folder job engine output editor app)
    file(GLOB_RECURSE found RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${folder}/*.cpp"
      "${SOURCE_DIR}/${folder}/*.h")
    list(APPEND sources ${found})
    # C++ files of other kinds would be compiled or included without being read here.
    file(GLOB_RECURSE others RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${folder}/*.hpp"
      "${SOURCE_DIR}/${folder}/*.hh" "${SOURCE_DIR}/${folder}/*.hxx" "${SOURCE_DIR}/${folder}/*.cc"
      "${SOURCE_DIR}/${folder}/*.cxx" "${SOURCE_DIR}/${folder}/*.inl" "${SOURCE_DIR}/${folder}/*.ipp"
      "${SOURCE_DIR}/${folder}/*.tpp")
    foreach(other ${others})
      list(APPEND faults "${other}: our C++ files end in .cpp or .h")
    endforeach()
  endforeach()
  foreach(relative ${sources})
    check_file("${relative}" found)
    list(APPEND faults ${found})
  endforeach()
  if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "Includes that cross a layer the wrong way or around the check:\n  ${text}\n"
      "(the layers and their libraries: cmake/check_layers.cmake)")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  check_layers()
  if(STAMP)
    file(TOUCH "${STAMP}")
  endif()
endif()
