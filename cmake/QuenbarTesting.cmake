find_package(GTest REQUIRED)
include(GoogleTest)

# quenbar_add_test(NAME name SOURCES ... LIBS ... [LABELS ...] [RESOURCE_LOCK ...] [SERIAL] [WINDOW_MANAGER]
#                  [TIMEOUT seconds])
# One GoogleTest binary; its cases are registered with CTest one by one. Cases of binaries that name the
# same RESOURCE_LOCK (a shared sound sink, say) never run at the same time; SERIAL cases run with no
# other test beside them (real-time sound, which a loaded machine would starve). A binary whose cases open
# JACK clients takes the lock "jack" or is SERIAL: JACK names a client's socket after the client alone,
# whatever its server, and the program's and the sound library's clients have fixed names. WINDOW_MANAGER
# cases run each on a display of their own with openbox managing it (tests/support/ManagedDisplayMain.cpp).
# A case whose name ends in "Child" runs only as the child of another case and is not registered. Time limits
# scale with QUENBAR_TEST_TIME_SCALE (cmake/ScaledTimeouts.cmake). What each binary declares is listed in
# test-declarations.tsv in the build folder, for scripts/check-test-properties.
set(QUENBAR_TEST_DECLARATIONS ${CMAKE_BINARY_DIR}/test-declarations.tsv)
file(WRITE ${QUENBAR_TEST_DECLARATIONS} "")

function(quenbar_add_test)
  cmake_parse_arguments(T "SERIAL;WINDOW_MANAGER" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  if(T_WINDOW_MANAGER)
    add_executable(${T_NAME} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/ManagedDisplayMain.cpp)
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} quenbar_test_support GTest::gtest Threads::Threads)
  else()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} quenbar_test_support quenbar_test_main GTest::gtest Threads::Threads)
  endif()
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
  target_compile_definitions(${T_NAME} PRIVATE
    QUENBAR_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    QUENBAR_RUNTIME_DIR="${QUENBAR_RUNTIME_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # gtest_discover_tests hands its PROPERTIES on as one flat list of names and values, so a value that is a
  # list (two labels) would shift every pair after it. Only the time limit goes that way; labels, locks and
  # RUN_SERIAL are set case by case in a file ctest reads after the discovered cases, which also stretches
  # their limit by QUENBAR_TEST_TIME_SCALE.
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 TEST_FILTER "-*Child" PROPERTIES TIMEOUT ${T_TIMEOUT})
  set(_props)
  if(T_LABELS)
    string(APPEND _props " LABELS [==[${T_LABELS}]==]")
  endif()
  if(T_RESOURCE_LOCK)
    string(APPEND _props " RESOURCE_LOCK [==[${T_RESOURCE_LOCK}]==]")
  endif()
  if(T_SERIAL)
    string(APPEND _props " RUN_SERIAL TRUE")
  endif()
  set(_cases "\${${T_NAME}_TESTS}")
  set(_properties ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake)
  file(WRITE ${_properties}
    "include(\"${CMAKE_SOURCE_DIR}/cmake/ScaledTimeouts.cmake\")\n"
    "foreach(_case IN LISTS ${T_NAME}_TESTS)\n"
    "  set_tests_properties(\"\${_case}\" PROPERTIES${_props})\n"
    "endforeach()\n"
    "qb_scale_timeouts(${T_TIMEOUT} ${_cases})\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_properties})
  set(_serial 0)
  if(T_SERIAL)
    set(_serial 1)
  endif()
  file(APPEND ${QUENBAR_TEST_DECLARATIONS} "${T_NAME}\t${T_LABELS}\t${T_RESOURCE_LOCK}\t${_serial}\t${T_TIMEOUT}\n")
endfunction()
