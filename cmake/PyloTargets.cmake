# moc's dependency file only lists the headers it saw last time, so a class
# added to a built tree would link without its meta-object code. When the
# list of a target changes, drop moc's stamp so that it runs again. This
# holds for listed sources as much as for globbed ones: a reconfigure alone
# does not make moc look at a new header.
function(pylo_rerun_moc_on_new_files target sources)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt)
  set(previous "")
  if(EXISTS ${list_file})
    file(READ ${list_file} previous)
  endif()
  if(NOT previous STREQUAL "${sources}")
    file(WRITE ${list_file} "${sources}")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
  endif()
endfunction()

# pylo_add_library(<name> [SOURCES <files>...] [LIBS <targets>...])
#   A static library named pylo_<name>. With SOURCES, exactly the files
#   listed (relative to the calling folder), so that a new file shows in
#   review; without, every .cpp/.h/.ui/.qrc in the calling folder (not
#   recursive), for folders that have not listed theirs yet.
function(pylo_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
      ${CMAKE_CURRENT_SOURCE_DIR}/*.ui ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  endif()
  add_library(pylo_${name} STATIC ${sources})
  pylo_rerun_moc_on_new_files(pylo_${name} "${sources}")
  target_include_directories(pylo_${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(pylo_${name} PUBLIC ${ARG_LIBS})
endfunction()

# pylo_add_tests(LIBS <targets>... [ENV <VAR=value>...] [LABELS <label>...]
#                [LOCKS <resource>...] [PID_NAMESPACE <name>...]
#                [OWN_PROCESS_VIEW <name>...])
#   One test program per tst_*.cpp in the calling folder, registered with CTest
#   under <folder>_<file name without tst_>; LOCKS are resources no two tests
#   holding one use at the same time. The tests named in PID_NAMESPACE (file
#   names without tst_) make root signal processes: run by root, each runs as
#   pid 1 of a PID namespace of its own, with its own /proc and mounts, so
#   that whatever a fault makes root signal is the test's own. The tests
#   named in OWN_PROCESS_VIEW run programs that look for other programs in
#   /proc: each runs as pid 1 of a PID namespace of its own too, so that
#   they see only the test's processes; run by another account, inside a
#   user namespace that maps only that account, where the system allows one.
function(pylo_add_tests)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;ENV;LABELS;LOCKS;PID_NAMESPACE;OWN_PROCESS_VIEW" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" folder "${folder}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  foreach(src IN LISTS tests)
    get_filename_component(base ${src} NAME_WE)
    string(REGEX REPLACE "^tst_" "" base ${base})
    set(target ${folder}_${base})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} pylo_testsupport Qt6::Test)
    target_precompile_headers(${target} REUSE_FROM pylo_test_pch)
    # moc reads the test's source alone, which declares all its classes:
    # following its includes through Qt and the C++ library took moc longer
    # than compiling many a test.
    set(moc_folder ${CMAKE_CURRENT_BINARY_DIR}/moc)
    qt_generate_moc(${src} ${moc_folder}/tst_${base}.moc)
    target_sources(${target} PRIVATE ${moc_folder}/tst_${base}.moc)
    target_include_directories(${target} PRIVATE ${moc_folder})
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
    if(base IN_LIST ARG_PID_NAMESPACE)
      add_test(NAME ${target} COMMAND sh -c
        "if [ \"$(id -u)\" = 0 ]; then exec unshare --pid --fork --mount-proc --kill-child \"$@\"; else exec \"$@\"; fi"
        sh $<TARGET_FILE:${target}>)
    elseif(base IN_LIST ARG_OWN_PROCESS_VIEW)
      set(own_namespace "--pid --fork --mount-proc --kill-child")
      add_test(NAME ${target} COMMAND sh -c
        "if [ \"$(id -u)\" = 0 ]; then exec unshare ${own_namespace} \"$@\"; \
         elif unshare --map-current-user ${own_namespace} true 2>/dev/null; \
         then exec unshare --map-current-user ${own_namespace} \"$@\"; \
         else exec \"$@\"; fi"
        sh $<TARGET_FILE:${target}>)
    else()
      add_test(NAME ${target} COMMAND ${target})
    endif()
    set_tests_properties(${target} PROPERTIES
      TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${ARG_ENV}"
      LABELS "${folder};${ARG_LABELS}")
    if(ARG_LOCKS)
      set_property(TEST ${target} APPEND PROPERTY RESOURCE_LOCK ${ARG_LOCKS})
    endif()
  endforeach()
endfunction()
