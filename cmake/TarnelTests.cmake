include(GoogleTest)

# The shared test support: a main that initialises the toolkit, temporary
# folders and a log capture.
add_library(tarnel_test_support STATIC
  ${CMAKE_SOURCE_DIR}/tests/support/test_main.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/test_support.cpp
)
target_include_directories(tarnel_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tarnel_test_support PUBLIC tarnel_core GTest::gtest)

# tarnel_unit_test(<name> SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest program; every test case becomes its own CTest test with the
# label "unit" and the given labels (add "threaded" for code that runs on
# several threads, so the ThreadSanitizer run picks it up).
function(tarnel_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  target_link_libraries(${name} PRIVATE tarnel_test_support ${T_LIBS})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "unit;${T_LABELS}" TIMEOUT 120
    ENVIRONMENT "TARNEL_SOURCE_DIR=${CMAKE_SOURCE_DIR};TARNEL_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()
