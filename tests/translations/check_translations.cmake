# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when a shipped translation leaves a text of the sources untranslated: lupdate brings a
# copy of TS up to date with SOURCE_DIR/app (a new or changed text arrives unfinished), then
# lrelease counts what is unfinished or empty. Fails too when lupdate would remove a translation
# that lupdate cannot find in the sources (a table's text not listed for it), as updating the
# shipped file would lose it.
#   cmake -DLUPDATE=... -DLRELEASE=... -DSOURCE_DIR=... -DTS=... -DWORK=... -P this file
get_filename_component(name ${TS} NAME)
file(MAKE_DIRECTORY ${WORK})
file(COPY_FILE ${TS} ${WORK}/${name})
execute_process(COMMAND ${LUPDATE} -I ${SOURCE_DIR} -locations none -no-obsolete
    ${SOURCE_DIR}/app -ts ${WORK}/${name}
  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE updated OUTPUT_VARIABLE scan
  ERROR_VARIABLE warnings)
if(NOT updated EQUAL 0)
  message(FATAL_ERROR "lupdate failed on ${name}:\n${warnings}")
endif()
if(scan MATCHES "Removed ([0-9]+) obsolete")
  message(FATAL_ERROR "${name}: lupdate would remove ${CMAKE_MATCH_1} translated texts that it "
    "does not find in the sources (list a table's texts for lupdate, or remove them)\n${scan}")
endif()
execute_process(COMMAND ${LRELEASE} ${WORK}/${name} -qm ${WORK}/${name}.qm
  RESULT_VARIABLE released OUTPUT_VARIABLE report ERROR_VARIABLE report)
if(NOT released EQUAL 0)
  message(FATAL_ERROR "lrelease failed on ${name}:\n${report}")
endif()
set(unfinished 0)
if(report MATCHES "([0-9]+) unfinished")
  set(unfinished ${CMAKE_MATCH_1})
endif()
set(untranslated 0)
if(report MATCHES "Ignored ([0-9]+) untranslated")
  set(untranslated ${CMAKE_MATCH_1})
endif()
if(NOT unfinished EQUAL 0 OR NOT untranslated EQUAL 0)
  message(FATAL_ERROR "${name}: ${unfinished} unfinished and ${untranslated} untranslated "
    "texts (lupdate finds every text of the sources; translate the new ones)\n${report}")
endif()
message(STATUS "${name}: complete\n${report}")
