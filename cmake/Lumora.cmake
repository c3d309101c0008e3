# Build helpers that lay the client out like the installed application (see README, Layout):
#   <build>/stage/LumoraClient/{bin,Frameworks,PlugIns,Resources}
# Everything staged carries RPATH $ORIGIN-relative paths, so the staged tree runs in place and
# `cmake --install` copies the same layout under a prefix.
include(GNUInstallDirs)
include(LumoraBuildSpeed)

set(LUMORA_STAGE_DIR ${CMAKE_BINARY_DIR}/stage/LumoraClient CACHE INTERNAL "")
set(LUMORA_FRAMEWORKS_DIR ${LUMORA_STAGE_DIR}/Frameworks CACHE INTERNAL "")
set(LUMORA_PLUGINS_DIR ${LUMORA_STAGE_DIR}/PlugIns CACHE INTERNAL "")
set(LUMORA_RESOURCES_DIR ${LUMORA_STAGE_DIR}/Resources CACHE INTERNAL "")
set(LUMORA_BIN_DIR ${LUMORA_STAGE_DIR}/bin CACHE INTERNAL "")
set(LUMORA_INSTALL_DIR LumoraClient CACHE STRING "Install folder of the client under the prefix")
# Files the installer's administrator step puts at their path on the system: the tree below
# mirrors "/" (e.g. system/usr/share/applications/<id>.desktop). The desktop entry's id names
# the entry, the metainfo and the icon alike.
set(LUMORA_SYSTEM_DIR ${LUMORA_STAGE_DIR}/system CACHE INTERNAL "")
set(LUMORA_DESKTOP_ID com.qorvid.lumoraclient CACHE INTERNAL "")
file(MAKE_DIRECTORY ${LUMORA_FRAMEWORKS_DIR} ${LUMORA_PLUGINS_DIR} ${LUMORA_RESOURCES_DIR} ${LUMORA_BIN_DIR})

# lumora_add_framework(<target> [OUTPUT_NAME <name>] [NO_LIB_PREFIX] SOURCES ... [LIBS ...])
# A shared library in Frameworks/. NO_LIB_PREFIX gives "<name>.so" (for libraries that are
# loaded by file name, such as VeltranaSerial.so).
function(lumora_add_framework target)
  cmake_parse_arguments(A "NO_LIB_PREFIX" "OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${A_SOURCES})
  if(A_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
  endif()
  if(A_NO_LIB_PREFIX)
    set_target_properties(${target} PROPERTIES PREFIX "")
  endif()
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${LUMORA_FRAMEWORKS_DIR}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN")
  if(A_LIBS)
    target_link_libraries(${target} PRIVATE ${A_LIBS})
  endif()
  install(TARGETS ${target} LIBRARY DESTINATION ${LUMORA_INSTALL_DIR}/Frameworks)
endfunction()

# lumora_add_plugin(<Name> SOURCES ... [LIBS ...] [RESOURCES ...])
# PlugIns/<Name>.bundle/<Name>.so, resolving the frameworks two levels up.
function(lumora_add_plugin target)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;RESOURCES" ${ARGN})
  add_library(${target} MODULE ${A_SOURCES})
  set(dir ${LUMORA_PLUGINS_DIR}/${target}.bundle)
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${target}
    LIBRARY_OUTPUT_DIRECTORY ${dir}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN/../../Frameworks")
  if(A_LIBS)
    target_link_libraries(${target} PRIVATE ${A_LIBS})
  endif()
  foreach(f IN LISTS A_RESOURCES)
    get_filename_component(name ${f} NAME)
    configure_file(${f} ${dir}/Resources/${name} COPYONLY)
  endforeach()
  # The loader refuses code that others may write; under a umask of 002 the build would stage
  # group-writable folders and libraries.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND chmod go-w ${LUMORA_PLUGINS_DIR} ${dir} $<TARGET_FILE:${target}>
    VERBATIM)
  install(DIRECTORY ${dir} DESTINATION ${LUMORA_INSTALL_DIR}/PlugIns USE_SOURCE_PERMISSIONS)
endfunction()

# lumora_add_program(<target> SOURCES ... [LIBS ...]) -> bin/, frameworks in ../Frameworks.
function(lumora_add_program target)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${LUMORA_BIN_DIR}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN/../Frameworks")
  if(A_LIBS)
    target_link_libraries(${target} PRIVATE ${A_LIBS})
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${LUMORA_INSTALL_DIR}/bin)
endfunction()

# lumora_stage_resources(<file>...): copied into Resources/ at configure time (and when they
# change), installed with the client.
function(lumora_stage_resources)
  foreach(f IN LISTS ARGN)
    get_filename_component(abs ${f} ABSOLUTE)
    get_filename_component(name ${f} NAME)
    configure_file(${abs} ${LUMORA_RESOURCES_DIR}/${name} COPYONLY)
  endforeach()
endfunction()

# lumora_add_test(<target> SOURCES ... [LIBS ...] [MAIN plain|qcore|qgui]
#                 [LABELS unit|integration|tsan ...] [WRAPPER <cmd>...] [TIMEOUT s] [ENV k=v ...])
# One GoogleTest executable = one CTest test. Every test runs with its own TMPDIR-based
# folders (see platform/testing/TempDir.h), the staged application folder in LUMORA_APP_DIR
# and QT_QPA_PLATFORM=offscreen. No test sees the user's home: the test mains move HOME and the
# XDG folders into a private folder of their own (platform/testing/PrivateHome.h), and what
# runs before them (a WRAPPER such as dbus-run-session) gets a home in this build folder.
function(lumora_add_test target)
  if(NOT LUMORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "MAIN;TIMEOUT" "SOURCES;LIBS;LABELS;WRAPPER;ENV" ${ARGN})
  if(NOT A_MAIN)
    set(A_MAIN plain)
  endif()
  if(NOT LUMORA_WITH_QT AND NOT A_MAIN STREQUAL "plain")
    return()
  endif()
  if(NOT LUMORA_WITH_QT)
    list(FIND A_LABELS tsan has_tsan)
    if(has_tsan EQUAL -1)
      return()
    endif()
  endif()
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE lumora_test_main_${A_MAIN} ${A_LIBS})
  add_test(NAME ${target} COMMAND ${A_WRAPPER} $<TARGET_FILE:${target}>)
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  set_property(GLOBAL APPEND PROPERTY LUMORA_TEST_TARGETS ${target})
  foreach(label IN LISTS A_LABELS)
    set_property(GLOBAL APPEND PROPERTY LUMORA_TEST_LABELS ${label})
    set_property(GLOBAL APPEND PROPERTY LUMORA_TEST_TARGETS_${label} ${target})
  endforeach()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(home_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.home)
  set(home "HOME=${home_dir};XDG_CONFIG_HOME=${home_dir}/.config;XDG_DATA_HOME=${home_dir}/.local/share")
  string(APPEND home ";XDG_STATE_HOME=${home_dir}/.local/state;XDG_CACHE_HOME=${home_dir}/.cache")
  set_tests_properties(${target} PROPERTIES
    LABELS "${A_LABELS}"
    TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "LUMORA_APP_DIR=${LUMORA_STAGE_DIR};LUMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR};QT_QPA_PLATFORM=offscreen;${home};${A_ENV}")
endfunction()

# A program that a test added with add_test() runs: the sanitizer stages build only the
# registered test programs (lumora_tests, lumora_tests_<label>), so such a program registers.
function(lumora_register_test_program target)
  cmake_parse_arguments(A "" "" "LABELS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY LUMORA_TEST_TARGETS ${target})
  foreach(label IN LISTS A_LABELS)
    set_property(GLOBAL APPEND PROPERTY LUMORA_TEST_LABELS ${label})
    set_property(GLOBAL APPEND PROPERTY LUMORA_TEST_TARGETS_${label} ${target})
  endforeach()
endfunction()

# Called once, at the end of the top-level CMakeLists: installs the resources, gives every target
# its precompiled header and defines the test aggregates (lumora_tests, lumora_tests_<label>).
function(lumora_finish_stage)
  install(DIRECTORY ${LUMORA_RESOURCES_DIR} DESTINATION ${LUMORA_INSTALL_DIR})
  _lumora_speed_finish()
endfunction()
