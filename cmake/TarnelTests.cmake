include(GoogleTest)

# The shared test support: a main that initialises the toolkit, temporary
# folders and a log capture.
add_library(tarnel_test_support STATIC
  ${CMAKE_SOURCE_DIR}/tests/support/test_main.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/test_support.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/http_client.cpp
)
target_include_directories(tarnel_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tarnel_test_support PUBLIC tarnel_core GTest::gtest)

# tarnel_unit_test(<name> SOURCES ... [LIBS ...] [THREADED | LABELS threaded])
# One GoogleTest program; every test case becomes its own CTest test labelled
# "unit", or "unit-threaded" with THREADED (code that runs on several threads,
# so the ThreadSanitizer run picks it up with -L threaded; -L unit matches
# both). One label only: the test discovery cannot carry a list.
function(tarnel_unit_test name)
  cmake_parse_arguments(T "THREADED" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if("threaded" IN_LIST T_LABELS)
    set(T_THREADED ON)
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  target_link_libraries(${name} PRIVATE tarnel_test_support ${T_LIBS})
  set(label unit)
  if(T_THREADED)
    set(label unit-threaded)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${label} TIMEOUT 120
    ENVIRONMENT "TARNEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# tarnel_program_test(<label> <name> <script> <timeout>): a Python test file
# that runs the real program (and its peers), under a private session bus and
# a virtual display; CTest name "<label>.<name>".
function(tarnel_program_test label name script timeout)
  find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)
  find_program(XVFB_RUN xvfb-run REQUIRED)
  add_test(NAME ${label}.${name}
    COMMAND ${DBUS_RUN_SESSION} -- ${XVFB_RUN} -a -s "-screen 0 1280x800x24"
            /usr/bin/python3 -m unittest -v ${script}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(${label}.${name} PROPERTIES LABELS ${label} TIMEOUT ${timeout}
    ENVIRONMENT "TARNEL_BIN=$<TARGET_FILE:tarnel>;TARNEL_SOURCE_DIR=${CMAKE_SOURCE_DIR};LANG=C.UTF-8;PYTHONDONTWRITEBYTECODE=1")
endfunction()
