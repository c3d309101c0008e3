# Build-time measures that keep a cold CI run (2 cores, no compiler cache) inside its budget;
# README's developer notes say how to keep it there. They apply to every target of the tree,
# so a new deliverable inherits them by being an ordinary target:
#   - unity builds: the sources of a target compiled LUMORA_UNITY_BATCH at a time;
#   - precompiled headers, shared through REUSE_FROM: lumora_finish_stage() gives every C++
#     target the header set of what it compiles against (Qt Widgets, Qt Core, Boost,
#     GoogleTest, the standard library), built once per set and kind (library or program);
#   - the fastest linker present (mold, then lld);
#   - ccache when present, set up so that precompiled headers still hit the cache.
# Per target: set_target_properties(<t> PROPERTIES UNITY_BUILD OFF) for sources that cannot
# share a translation unit, LUMORA_PCH none to compile without a precompiled header, and
# SKIP_UNITY_BUILD_INCLUSION / SKIP_PRECOMPILE_HEADERS on single sources.

option(LUMORA_UNITY "Unity builds (sources compiled in batches)" ON)
set(LUMORA_UNITY_BATCH 8 CACHE STRING "Sources per unity batch")
# Off by default: with unity batches each header is parsed once per batch anyway, and gcc's
# precompiled headers (200-250 MB each) cost as much to load as they save, plus their own build
# (measured: the same batch 36 s of processor time either way, 29.5 s with neither the header
# nor full debug information).
option(LUMORA_PCH "Precompiled headers shared between targets" OFF)
set(LUMORA_PCH_MIN_UNITS 3 CACHE STRING "Translation units a shared precompiled header must serve to be built")
option(LUMORA_PCH_REPORT "List the shared precompiled headers at configure time" OFF)
set(LUMORA_LINKER auto CACHE STRING "Linker: auto (mold, then lld, then the compiler's), mold, lld, gold, bfd or default")
set_property(CACHE LUMORA_LINKER PROPERTY STRINGS auto mold lld gold bfd default)

# Unity builds: every target created after this point starts with them on.
set(CMAKE_UNITY_BUILD ${LUMORA_UNITY})
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${LUMORA_UNITY_BATCH})
if(LUMORA_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # In a unity source every .cpp is an included file, and gcc takes a test fixture in an
  # anonymous namespace for one declared in a header.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()

# ccache: precompiled headers (forced in with -include, as CMake does) only hit the cache with
# these sloppiness settings; ccache 4.7 takes them from the environment.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(_lumora_launcher ${CMAKE_COMMAND} -E env
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${_lumora_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_lumora_launcher})
endif()

# The linker: -fuse-ld=<name> needs ld.<name> on PATH; gcc 12 and clang 14 both take mold.
set(_lumora_ld "")
if(LUMORA_LINKER STREQUAL "auto")
  foreach(candidate mold lld)
    find_program(LUMORA_LD_${candidate} ld.${candidate})
    if(LUMORA_LD_${candidate})
      set(_lumora_ld ${candidate})
      break()
    endif()
  endforeach()
elseif(NOT LUMORA_LINKER STREQUAL "default")
  set(_lumora_ld ${LUMORA_LINKER})
endif()
if(_lumora_ld)
  add_link_options(-fuse-ld=${_lumora_ld})
  message(STATUS "Linker: ${_lumora_ld}")
endif()

# Header sets of the precompiled headers. Each set holds only headers that a large part of its
# users include anyway: a header forced into every translation unit must be harmless there.
set(LUMORA_PCH_HEADERS_std
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <cstdio>
  <cstdlib> <cstring> <functional> <map> <memory> <mutex> <optional> <set> <string>
  <string_view> <thread> <utility> <vector>)
set(LUMORA_PCH_HEADERS_boost
  <boost/thread/mutex.hpp> <boost/thread/locks.hpp> <boost/thread/thread.hpp>
  <boost/thread/condition_variable.hpp>)
set(LUMORA_PCH_HEADERS_qtcore
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QObject>
  <QString> <QStringList> <QVariant> <QVariantMap>)
set(LUMORA_PCH_HEADERS_widgets
  <QApplication> <QWidget> <QDialog> <QMainWindow> <QLabel> <QPushButton> <QLineEdit>
  <QComboBox> <QCheckBox> <QBoxLayout> <QGridLayout> <QMessageBox> <QMenu> <QPainter>
  <QPixmap> <QIcon>)
set(LUMORA_PCH_HEADERS_gtest <gtest/gtest.h> <gmock/gmock.h>)

# The targets a target compiles against: its own link libraries and, from there, the interface
# link libraries of each (not the link-only ones, which lend no headers).
function(_lumora_compile_closure target out)
  get_target_property(queue ${target} LINK_LIBRARIES)
  if(NOT queue)
    set(queue "")
  endif()
  set(seen "")
  while(queue)
    list(POP_FRONT queue item)
    string(REGEX REPLACE "::@.*$" "" item "${item}")
    if(item STREQUAL "" OR item MATCHES "\\$<" OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(TARGET ${item})
      get_target_property(aliased ${item} ALIASED_TARGET)
      if(aliased)
        list(APPEND queue ${aliased})
      endif()
      get_target_property(ilibs ${item} INTERFACE_LINK_LIBRARIES)
      if(ilibs)
        list(APPEND queue ${ilibs})
      endif()
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Creates (once) the target that builds the precompiled header <name>. A precompiled header is
# only used under the options it was built with: position-independent code differs between
# libraries (-fPIC) and programs (-fPIE), and the switches that packages hand their users
# (-pthread, QT_CORE_LIB, BOOST_THREAD_DYN_LINK, ...) change what their headers hold. So the
# builder links the same packages as its users and takes the users' own Qt switches.
function(_lumora_pch_donor name kind sets packages qtdefs visibility)
  if(TARGET ${name})
    return()
  endif()
  set(src ${CMAKE_BINARY_DIR}/lumora_pch/donor.cpp)
  if(NOT EXISTS ${src})
    file(WRITE ${src} "// Builds a shared precompiled header; no code of its own.\n")
  endif()
  add_library(${name} OBJECT ${src})
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  if(kind STREQUAL "exe" AND CMAKE_POSITION_INDEPENDENT_CODE)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${name} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  endif()
  set(headers "")
  foreach(set IN LISTS sets)
    list(APPEND headers ${LUMORA_PCH_HEADERS_${set}})
  endforeach()
  target_link_libraries(${name} PRIVATE ${packages})
  if("gtest" IN_LIST sets)
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock)
  endif()
  if(qtdefs)
    target_compile_definitions(${name} PRIVATE ${qtdefs})
  endif()
  if(visibility)
    list(GET visibility 0 preset)
    list(GET visibility 1 inlines)
    set_target_properties(${name} PROPERTIES
      CXX_VISIBILITY_PRESET ${preset} VISIBILITY_INLINES_HIDDEN ${inlines})
  endif()
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

# Works out which shared precompiled header fits what <target> compiles against; records the
# choice in the target's LUMORA_PCH_DONOR and counts the translation units that would use it.
function(_lumora_plan_pch target)
  get_target_property(choice ${target} LUMORA_PCH)
  if(choice STREQUAL "none" OR choice STREQUAL "OFF")
    return()
  endif()
  get_target_property(own ${target} PRECOMPILE_HEADERS)
  get_target_property(reuse ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  if(own OR reuse)
    return()
  endif()
  # Only targets that compile C++ sources of their own.
  get_target_property(sources ${target} SOURCES)
  set(has_cxx FALSE)
  foreach(s IN LISTS sources)
    if(s MATCHES "\\.(cpp|cc|cxx)$" AND NOT s MATCHES "^\\$<")
      set(has_cxx TRUE)
      break()
    endif()
  endforeach()
  if(NOT has_cxx)
    return()
  endif()

  _lumora_compile_closure(${target} uses)
  set(sets std)
  if("Qt6::Widgets" IN_LIST uses)
    list(APPEND sets qtcore widgets)
  elseif("Qt6::Core" IN_LIST uses)
    list(APPEND sets qtcore)
  elseif("Boost::thread" IN_LIST uses)
    list(APPEND sets boost)
  endif()
  if("GTest::gtest" IN_LIST uses OR "GTest::gmock" IN_LIST uses OR "GTest::GTest" IN_LIST uses)
    list(APPEND sets gtest)
  endif()
  if(choice)
    # An explicit header set, e.g. "std;gtest".
    set(sets ${choice})
  endif()

  # The packages whose switches reach the precompiled headers: those whose headers are in them
  # (their QT_*_LIB, BOOST_*_DYN_LINK, ...) and those that hand their users compile options
  # (-pthread defines _REENTRANT). Other packages' definitions only concern their own headers.
  set(packages "")
  set(pic FALSE)
  foreach(item IN LISTS uses)
    if(NOT TARGET ${item})
      continue()
    endif()
    get_target_property(imported ${item} IMPORTED)
    if(NOT imported)
      continue()
    endif()
    get_target_property(idefs ${item} INTERFACE_COMPILE_DEFINITIONS)
    get_target_property(iopts ${item} INTERFACE_COMPILE_OPTIONS)
    if(NOT iopts)
      set(iopts "")
    endif()
    set(switches ${iopts})
    list(FILTER switches EXCLUDE REGEX "^-[DI]")
    # Qt Test's switches (QT_TESTCASE_BUILDDIR differs per folder) only reach its own headers,
    # which stay out of the precompiled ones.
    if(item STREQUAL "Qt6::Test")
      continue()
    endif()
    if(((idefs OR iopts) AND item MATCHES "^(Qt6|Boost|GTest)::") OR switches)
      list(APPEND packages ${item})
    endif()
    if("-fPIC" IN_LIST iopts)
      set(pic TRUE)
    endif()
  endforeach()
  list(SORT packages)

  # Qt switches of the target itself (QT_NO_KEYWORDS, ...).
  set(qtdefs "")
  if("qtcore" IN_LIST sets)
    get_target_property(defs ${target} COMPILE_DEFINITIONS)
    foreach(d IN LISTS defs)
      if(d MATCHES "^QT_")
        list(APPEND qtdefs ${d})
      endif()
    endforeach()
    list(SORT qtdefs)
  endif()

  # Programs compile with -fPIE, libraries with -fPIC; Qt hands its users -fPIC, programs too.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE" AND NOT pic)
    set(kind exe)
  else()
    set(kind lib)
  endif()
  # clang also refuses a header built under another symbol visibility.
  set(visibility "")
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    get_target_property(preset ${target} CXX_VISIBILITY_PRESET)
    get_target_property(inlines ${target} VISIBILITY_INLINES_HIDDEN)
    if(preset)
      set(visibility "${preset};${inlines}")
    endif()
  endif()

  list(JOIN sets _ key)
  set(donor lumora_pch_${kind}_${key})
  if(packages OR qtdefs OR visibility)
    string(MD5 h "${packages};${qtdefs};${visibility}")
    string(SUBSTRING ${h} 0 6 h)
    string(APPEND donor _${h})
  endif()
  set_target_properties(${target} PROPERTIES LUMORA_PCH_DONOR ${donor})
  set_property(GLOBAL PROPERTY LUMORA_PCH_${donor}_KIND ${kind})
  set_property(GLOBAL PROPERTY LUMORA_PCH_${donor}_SETS ${sets})
  set_property(GLOBAL PROPERTY LUMORA_PCH_${donor}_PACKAGES ${packages})
  set_property(GLOBAL PROPERTY LUMORA_PCH_${donor}_QTDEFS ${qtdefs})
  set_property(GLOBAL PROPERTY LUMORA_PCH_${donor}_VISIBILITY ${visibility})
  # Unity batches are what the compiler sees.
  list(LENGTH sources n)
  get_target_property(unity ${target} UNITY_BUILD)
  get_target_property(batch ${target} UNITY_BUILD_BATCH_SIZE)
  if(unity AND batch GREATER 0)
    math(EXPR n "(${n} + ${batch} - 1) / ${batch}")
  endif()
  get_property(count GLOBAL PROPERTY LUMORA_PCH_${donor}_UNITS)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + ${n}")
  set_property(GLOBAL PROPERTY LUMORA_PCH_${donor}_UNITS ${count})
  set_property(GLOBAL APPEND PROPERTY LUMORA_PCH_DONORS ${donor})
endfunction()

function(_lumora_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _lumora_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Called once, at the end of the top-level CMakeLists (lumora_finish_stage).
function(_lumora_speed_finish)
  _lumora_collect_targets(${CMAKE_SOURCE_DIR} targets)
  if(LUMORA_PCH)
    set(compiled "")
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|STATIC_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        _lumora_plan_pch(${t})
        list(APPEND compiled ${t})
      endif()
    endforeach()
    # A precompiled header costs about one translation unit to build, and its users still load
    # it: it pays only for a header set that enough translation units share.
    foreach(t IN LISTS compiled)
      get_target_property(donor ${t} LUMORA_PCH_DONOR)
      if(NOT donor)
        continue()
      endif()
      get_property(units GLOBAL PROPERTY LUMORA_PCH_${donor}_UNITS)
      if(units LESS LUMORA_PCH_MIN_UNITS)
        continue()
      endif()
      foreach(arg KIND SETS PACKAGES QTDEFS VISIBILITY)
        get_property(${arg} GLOBAL PROPERTY LUMORA_PCH_${donor}_${arg})
      endforeach()
      _lumora_pch_donor(${donor} "${KIND}" "${SETS}" "${PACKAGES}" "${QTDEFS}" "${VISIBILITY}")
      set_target_properties(${t} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${donor})
    endforeach()
    if(LUMORA_PCH_REPORT)
      get_property(donors GLOBAL PROPERTY LUMORA_PCH_DONORS)
      list(REMOVE_DUPLICATES donors)
      foreach(d IN LISTS donors)
        get_property(units GLOBAL PROPERTY LUMORA_PCH_${d}_UNITS)
        message(STATUS "Precompiled header ${d}: ${units} translation units")
      endforeach()
    endif()
  endif()

  # Aggregates that build each test program with what it loads at run time, and nothing else:
  # the sanitizer stages build only these (CMakePresets.json, build presets).
  get_property(tests GLOBAL PROPERTY LUMORA_TEST_TARGETS)
  get_property(labels GLOBAL PROPERTY LUMORA_TEST_LABELS)
  add_custom_target(lumora_tests)
  if(tests)
    add_dependencies(lumora_tests ${tests})
  endif()
  list(REMOVE_DUPLICATES labels)
  foreach(label unit integration tsan ${labels})
    if(NOT TARGET lumora_tests_${label})
      add_custom_target(lumora_tests_${label})
      get_property(members GLOBAL PROPERTY LUMORA_TEST_TARGETS_${label})
      if(members)
        add_dependencies(lumora_tests_${label} ${members})
      endif()
    endif()
  endforeach()
endfunction()
