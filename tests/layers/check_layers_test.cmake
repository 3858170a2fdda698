# SPDX-License-Identifier: GPL-3.0-or-later
# The layer check on small trees made here: it passes includes that point down and refuses one
# that points up, one that climbs or starts below the top, our headers in angle brackets or
# named .hpp, an outside library outside its place, and Qt below the editor.
#   cmake -DCHECKER=<cmake/check_layers.cmake> -DSCRATCH=<folder> -P check_layers_test.cmake

function(make_tree name)
  file(REMOVE_RECURSE "${SCRATCH}/${name}")
  foreach(entry ${ARGN})
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 file)
    list(GET parts 1 include)
    file(WRITE "${SCRATCH}/${name}/${file}" "#pragma once\n#include ${include}\n")
  endforeach()
endfunction()

function(expect name outcome pattern)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SCRATCH}/${name} -P ${CHECKER}
    RESULT_VARIABLE status ERROR_VARIABLE message)
  if(outcome STREQUAL "passes" AND NOT status EQUAL 0)
    message(FATAL_ERROR "${name}: refused a tree that keeps the layers:\n${message}")
  elseif(outcome STREQUAL "refused" AND status EQUAL 0)
    message(FATAL_ERROR "${name}: passed a tree that breaks the layers")
  elseif(outcome STREQUAL "refused" AND NOT message MATCHES "${pattern}")
    message(FATAL_ERROR "${name}: the message does not say \"${pattern}\":\n${message}")
  endif()
endfunction()

make_tree(down
  "engine/platform/decoder.h=\"job/tessary_error.h\""
  "engine/image/fit.cpp=\"engine/platform/decoder.h\""
  "engine/stack/stack.cpp=\"engine/merge/merge.h\""
  "engine/merge/merge.cpp=\"engine/bands/merge_bands.h\""
  "editor/engine.cpp=\"engine/stack/stack.h\""
  "engine/platform/raw.cpp=<libraw/libraw.h>"
  "output/codecs/tiff.cpp=<tiffio.h>"
  "editor/model.h=<QObject>"
  "app/open/main.cpp=\"job/job.h\""
  "app/photo_row.cpp=\"photo_row.moc\""
  "engine/platform/features.cpp=<opencv2/features2d.hpp>")
expect(down passes "")

make_tree(platform_up "engine/platform/decoder.h=\"engine/image/pixel_rows.h\"")
expect(platform_up refused "engine/platform/decoder.h includes \"engine/image/pixel_rows.h\"")

# Each folder of the engine includes only the folders its library links: none above it, none
# beside it.
make_tree(family_up "engine/bands/merge_bands.cpp=\"engine/stack/stack.h\"")
expect(family_up refused "engine/bands/merge_bands.cpp includes \"engine/stack/stack.h\": \
engine/bands/ may include only")

make_tree(family_beside "engine/align/alignment.cpp=\"engine/blend/blend.h\"")
expect(family_beside refused "engine/align/alignment.cpp includes \"engine/blend/blend.h\"")

make_tree(output_stack "output/export.cpp=\"engine/stack/stack.h\"")
expect(output_stack refused "output/export.cpp includes \"engine/stack/stack.h\"")

# A file directly in engine/ would be built by no library.
make_tree(engine_loose "engine/fit.cpp=\"engine/image/image.h\"")
expect(engine_loose refused "engine/fit.cpp: in no layer's folder")

make_tree(engine_up "engine/image/fit.cpp=\"output/export.h\"")
expect(engine_up refused "engine/image/fit.cpp includes \"output/export.h\"")

make_tree(launcher_editor "app/open/launcher.cpp=\"editor/editor_model.h\"")
expect(launcher_editor refused "app/open/launcher.cpp includes \"editor/editor_model.h\"")

make_tree(codec_outside "output/export.cpp=<vips/vips8>")
expect(codec_outside refused "output/export.cpp includes <vips/vips8>: libvips belongs to")

make_tree(qt_in_engine "engine/blend/blend.cpp=<QImage>")
expect(qt_in_engine refused "engine/blend/blend.cpp includes <QImage>: Qt belongs to")

make_tree(engine_climbs "engine/image/fit.cpp=\"../output/export.h\"")
expect(engine_climbs refused "engine/image/fit.cpp includes \"../output/export.h\": a path that climbs")

make_tree(climbs_within "engine/image/fit.cpp=\"engine/../output/export.h\"")
expect(climbs_within refused "includes \"engine/../output/export.h\": a path that climbs")

make_tree(below_top "engine/image/fit.cpp=\"platform/decoder.h\"")
expect(below_top refused "engine/image/fit.cpp includes \"platform/decoder.h\": not a path from the top")

make_tree(angle_own "engine/image/fit.cpp=<output/export.h>")
expect(angle_own refused "engine/image/fit.cpp includes <output/export.h>: our own headers are included in quotes")

make_tree(hpp_include "engine/image/fit.cpp=\"engine/image/fit.hpp\"")
expect(hpp_include refused "engine/image/fit.cpp includes \"engine/image/fit.hpp\": our headers end in .h")

# A header of another kind would go unread: its own includes could point anywhere.
make_tree(hpp_file "engine/image/fit.hpp=\"output/export.h\"")
expect(hpp_file refused "engine/image/fit.hpp: our C\\+\\+ files end in .cpp or .h")
