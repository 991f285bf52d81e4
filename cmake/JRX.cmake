# Build conventions shared by every folder.
#
# jrx_library(<target> [DEPS <targets/libs>...] [TEST_DEPS <targets/libs>...])
#   Builds one static library from the folder's *.cpp/*.c files (tests, fuzz
#   targets, benchmarks and main.cpp excluded) and one test executable per
#   *_test.cpp file beside them.
#
# A test file chooses its CTest labels with a line of the form
#   // ctest-labels: integration concurrency
# (default: unit). Labels in use: unit, integration, gui, slow, concurrency
# (concurrency marks the tests that are also run under ThreadSanitizer).
# A line "// ctest-resource-lock: <name>" keeps the file's tests from running
# at the same time as any other test naming the same resource.

function(jrx_add_test_file source)
  cmake_parse_arguments(A "" "" "LINK" ${ARGN})
  get_filename_component(stem ${source} NAME_WE)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  set(exe "${prefix}_${stem}")
  add_executable(${exe} ${source})
  target_link_libraries(${exe} PRIVATE ${A_LINK} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${exe} PRIVATE
    JRX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    JRX_BINARY_DIR="${PROJECT_BINARY_DIR}"
    JRX_TEST_TMP="${PROJECT_BINARY_DIR}/test-tmp")
  set(labels unit)
  file(STRINGS ${source} label_lines REGEX "^// ctest-labels:")
  if(label_lines)
    list(GET label_lines 0 line)
    string(REGEX REPLACE "^// ctest-labels:[ ]*" "" line "${line}")
    string(REGEX REPLACE "[ ]+" ";" labels "${line}")
  endif()
  set_property(TARGET ${exe} PROPERTY JRX_TEST ON)
  if("concurrency" IN_LIST labels)
    set_property(TARGET ${exe} PROPERTY JRX_CONCURRENCY ON)
  endif()
  gtest_discover_tests(${exe}
    TEST_PREFIX "${rel}/"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 600)
  # Labels are set after discovery: a list of several labels does not survive
  # the PROPERTIES argument of gtest_discover_tests.
  set(extra "")
  file(STRINGS ${source} lock_lines REGEX "^// ctest-resource-lock:")
  if(lock_lines)
    list(GET lock_lines 0 line)
    string(REGEX REPLACE "^// ctest-resource-lock:[ ]*" "" lock "${line}")
    set(extra " RESOURCE_LOCK \"${lock}\"")
  endif()
  # Without the times of an earlier run (ctest's cost data), the tests that
  # take longest start first: the end-to-end runs, then the other integration
  # tests.
  set(cost 0)
  if(rel STREQUAL "tests")
    set(cost 20)
  elseif("integration" IN_LIST labels)
    set(cost 10)
  endif()
  set(first "")
  if(cost GREATER 0)
    set(first "  if(NOT EXISTS \"${PROJECT_BINARY_DIR}/Testing/Temporary/CTestCostData.txt\")\n    set_tests_properties(\${${exe}_TESTS} PROPERTIES COST ${cost})\n  endif()\n")
  endif()
  set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_labels.cmake)
  file(WRITE ${label_file}
    "if(${exe}_TESTS)\n  set_tests_properties(\${${exe}_TESTS} PROPERTIES LABELS \"${labels}\"${extra})\n${first}endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
endfunction()

function(jrx_library target)
  cmake_parse_arguments(A "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "(_test|_fuzz|_bench)\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(NOT srcs)
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    file(WRITE ${empty} "// This folder has no sources of its own.\n")
    set(srcs ${empty})
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${A_DEPS} Threads::Threads)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(t IN LISTS tests)
    jrx_add_test_file(${t} LINK ${target} ${A_TEST_DEPS})
  endforeach()
endfunction()

# jrx_concurrency_tests builds what the ThreadSanitizer run needs: every test
# program labelled "concurrency" and every other program and generated file
# of the tree (tools the tests start, the jrx executable, the test CA), but
# not the other test programs. Filled in once all folders are read.
add_custom_target(jrx_concurrency_tests)

function(jrx_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    jrx_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(jrx_fill_concurrency_tests)
  jrx_collect_targets(${PROJECT_SOURCE_DIR} all)
  foreach(t IN LISTS all)
    if(t STREQUAL "jrx_concurrency_tests")
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    get_target_property(excluded ${t} EXCLUDE_FROM_ALL)
    get_target_property(is_test ${t} JRX_TEST)
    get_target_property(is_concurrency ${t} JRX_CONCURRENCY)
    if(type STREQUAL "EXECUTABLE")
      if(NOT is_test OR is_concurrency)
        add_dependencies(jrx_concurrency_tests ${t})
      endif()
    elseif(type STREQUAL "UTILITY" AND NOT excluded)
      add_dependencies(jrx_concurrency_tests ${t})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL jrx_fill_concurrency_tests)
