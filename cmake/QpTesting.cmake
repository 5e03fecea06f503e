# qp_test(NAME name SOURCES ... LIBS ... [LABELS ...] [QT] [TIMEOUT s] [LOCK resource])
# One GoogleTest binary; its tests are discovered when ctest runs (never at build time, where a
# Qt test would have no display). Label `tsan` marks the tests that the TSan build also runs.
# Tests that hold the same LOCK (a fixed path on the machine, say) never run at the same time.
function(qp_test)
  cmake_parse_arguments(T "QT" "NAME;TIMEOUT;LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT QP_BUILD_TESTS OR (T_QT AND NOT QP_BUILD_GUI))
    return()
  endif()
  if(QP_SANITIZE STREQUAL "thread" AND NOT "tsan" IN_LIST T_LABELS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  qp_warnings(${T_NAME})
  # The code under test keeps the build's optimisation; the tests themselves, mostly expanded
  # test-framework macros, build in half the time unoptimised and run no slower to speak of.
  target_compile_options(${T_NAME} PRIVATE -O0)
  set_property(GLOBAL APPEND PROPERTY QP_TEST_TARGETS ${T_NAME})
  if(T_QT)
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} qp_qt_test_main GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # One variable only: gtest_discover_tests flattens a list of them into the property list, and
  # every variable past the first is lost. The Qt main sets its own (offscreen platform, no
  # web-engine sandbox as root).
  set(env "QP_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  set(props TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_LOCK)
    list(APPEND props RESOURCE_LOCK "${T_LOCK}")
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# qp_benchmark(NAME name SOURCES ... LIBS ...): a Google Benchmark program, never run by ctest.
function(qp_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT QP_BUILD_BENCHMARKS OR NOT QP_SANITIZE STREQUAL "")
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  qp_warnings(${B_NAME})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} qp_bench_support benchmark::benchmark)
endfunction()
