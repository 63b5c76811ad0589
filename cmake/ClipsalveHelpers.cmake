# Small helpers shared by every folder of the build, so each folder keeps its own
# CMakeLists.txt and nobody edits a central list to add a test, a benchmark or a fuzzer.

set(CLIPSALVE_WARNINGS -Wall -Wextra -Wpedantic)
if(CLIPSALVE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# In the fuzz build every library is instrumented for coverage, so the fuzzers see into the
# code they exercise, not only into their own entry points.
if(CLIPSALVE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Adds every direct subfolder that has a CMakeLists.txt, in name order, so a new folder of
# tests or benchmarks needs no edit of a shared list.
function(clipsalve_add_all_subdirectories)
  file(GLOB entries RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
  list(SORT entries)
  foreach(entry IN LISTS entries)
    get_filename_component(dir "${entry}" DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()

# clipsalve_library(name SOURCES ... LIBS ...): a static library of our own code.
function(clipsalve_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/app")
  target_compile_options(${name} PRIVATE ${CLIPSALVE_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# clipsalve_test(name LABEL unit|integration|ui SOURCES ... LIBS ... [ENV VAR=VALUE ...] [TIMEOUT s]
#                [PARTS part=filter ...])
# One GoogleTest executable, registered with ctest under its label: as one test, or with PARTS
# as one test a part (name_part, running the tests the GoogleTest filter names), so that a long
# program runs in pieces side by side and no piece comes near its time limit.
function(clipsalve_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV;PARTS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${CLIPSALVE_WARNINGS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/app" "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  add_dependencies(${name} clipsalve_bundle)
  set(tests)
  if(ARG_PARTS)
    foreach(part IN LISTS ARG_PARTS)
      string(REPLACE "=" ";" pair "${part}")
      list(GET pair 0 suffix)
      list(GET pair 1 filter)
      add_test(NAME ${name}_${suffix} COMMAND ${name} --gtest_filter=${filter})
      list(APPEND tests ${name}_${suffix})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name})
    set(tests ${name})
  endif()
  set_tests_properties(${tests} PROPERTIES
    LABELS "${ARG_LABEL}"
    TIMEOUT ${ARG_TIMEOUT}
    # The user's learned camera settings are read from XDG_DATA_HOME: never the real home's.
    ENVIRONMENT "CLIPSALVE_BUNDLE=${CLIPSALVE_BUNDLE_DIR};CLIPSALVE_SOURCE_DIR=${PROJECT_SOURCE_DIR};CLIPSALVE_BUILD_DIR=${PROJECT_BINARY_DIR};XDG_DATA_HOME=${PROJECT_BINARY_DIR}/test-data-home;${ARG_ENV}")
endfunction()

# clipsalve_bench(name COMMAND ...): a benchmark run by `make bench` (label bench, never by `make test`).
function(clipsalve_bench name)
  cmake_parse_arguments(ARG "" "" "COMMAND" ${ARGN})
  add_test(NAME ${name} COMMAND ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS "bench" TIMEOUT 3600 RUN_SERIAL TRUE
    ENVIRONMENT "CLIPSALVE_BUNDLE=${CLIPSALVE_BUNDLE_DIR};CLIPSALVE_SOURCE_DIR=${PROJECT_SOURCE_DIR};CLIPSALVE_BUILD_DIR=${PROJECT_BINARY_DIR};XDG_DATA_HOME=${PROJECT_BINARY_DIR}/test-data-home")
endfunction()

# clipsalve_fuzzer(name SOURCES ... LIBS ...): a libFuzzer target, built in the fuzz preset, where
# `make fuzz` runs every fuzz_* executable for a while. The sanitizer build (clang) builds it too
# and replays, once each, the inputs kept in tests/fuzz/seeds/<name>: the seeds and every input
# that once made a finding.
function(clipsalve_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(replay OFF)
  if(CLIPSALVE_SANITIZE AND NOT CLIPSALVE_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(replay ON)
  endif()
  if(NOT CLIPSALVE_FUZZ AND NOT replay)
    return()
  endif()
  add_executable(fuzz_${name} ${ARG_SOURCES})
  target_include_directories(fuzz_${name} PRIVATE "${PROJECT_SOURCE_DIR}/app" "${PROJECT_SOURCE_DIR}/tests")
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/fuzz")
  if(replay)
    set(inputs "${PROJECT_SOURCE_DIR}/tests/fuzz/seeds/${name}")
    if(NOT IS_DIRECTORY "${inputs}")
      message(FATAL_ERROR "The fuzz target ${name} has no inputs to replay in ${inputs}")
    endif()
    add_test(NAME fuzz_replay_${name} COMMAND fuzz_${name} -runs=0 "${inputs}")
    set_tests_properties(fuzz_replay_${name} PROPERTIES LABELS "fuzz" TIMEOUT 600)
  endif()
endfunction()
