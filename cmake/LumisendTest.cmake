# add_lumisend_test(NAME SOURCES... LIBS ... [TIMEOUT s] [LOCKS ...] [LABELS ...] [QT
#                   [CLASSES_IN header]])
# One test executable per module; every test has a timeout so that a hang fails
# the run instead of stalling it. A Qt executable whose test classes are
# declared in CLASSES_IN becomes one test per class, NAME.Class, each run in a
# process of its own (the main takes the class name first, see TestClasses.h).
# Every test process runs with a fresh home and XDG directories of its own.
find_package(GTest REQUIRED)
# Every test command starts with the runner: a fresh home and XDG directories,
# and none of the LXDRV_*, LUMISEND_* and XDG_* variables of the shell that
# runs the suite.
set(LUMISEND_TEST_RUNNER sh ${CMAKE_CURRENT_LIST_DIR}/private-home.sh)

# lumisend_test_environment(TESTS NAME=VALUE...): the environment of tests
# run through the runner, with the sanitizers' leak suppressions. The runner
# keeps the LXDRV_*, LUMISEND_* and XDG_* variables named here, and only those.
function(lumisend_test_environment tests)
  set(env "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
          ${ARGN})
  set(own "")
  foreach(e ${ARGN})
    string(REGEX MATCH "^[A-Za-z0-9_]+" name "${e}")
    list(APPEND own ${name})
  endforeach()
  list(JOIN own " " own)
  list(APPEND env "LUMISEND_TEST_OWN_ENV=${own}")
  set_tests_properties(${tests} PROPERTIES ENVIRONMENT "${env}")
endfunction()
function(add_lumisend_test name)
  cmake_parse_arguments(T "QT" "TIMEOUT;CLASSES_IN" "SOURCES;LIBS;LOCKS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set(tests ${name})
  if(T_QT)
    target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Test)
    if(T_CLASSES_IN)
      target_link_libraries(${name} PRIVATE lumi_qttestsupport)
      set(header ${CMAKE_CURRENT_SOURCE_DIR}/${T_CLASSES_IN})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
      file(STRINGS ${header} decls REGEX "^class [A-Za-z0-9_]+ : public QObject")
      set(tests "")
      foreach(decl ${decls})
        string(REGEX REPLACE "^class ([A-Za-z0-9_]+) .*" "\\1" class "${decl}")
        add_test(NAME ${name}.${class} COMMAND ${LUMISEND_TEST_RUNNER} $<TARGET_FILE:${name}> ${class})
        list(APPEND tests ${name}.${class})
      endforeach()
      if(NOT tests)
        message(FATAL_ERROR "${T_CLASSES_IN} declares no test class")
      endif()
    else()
      add_test(NAME ${name} COMMAND ${LUMISEND_TEST_RUNNER} $<TARGET_FILE:${name}>)
    endif()
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
    add_test(NAME ${name} COMMAND ${LUMISEND_TEST_RUNNER} $<TARGET_FILE:${name}>)
  endif()
  if(LUMISEND_SANITIZE)
    # Test code needs the checks, not the optimiser; -O0 builds it much faster.
    target_compile_options(${name} PRIVATE -O0)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # No test meets a system bus the machine may run (and so its mDNS responder
  # or Bluetooth daemon): services found on the network would become peers of
  # tests that leave Peers empty. Tests that need a bus start their own.
  set(env "QT_QPA_PLATFORM=offscreen"
          "DBUS_SYSTEM_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/no-system-bus"
          "LUMISEND_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
          "LUMISEND_BIN_DIR=${LUMISEND_RUNTIME_DIR}"
          ${T_ENV})
  lumisend_test_environment("${tests}" ${env})
  set_tests_properties(${tests} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LOCKS)
    set_tests_properties(${tests} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
  endif()
  if(T_LABELS)
    set_tests_properties(${tests} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
