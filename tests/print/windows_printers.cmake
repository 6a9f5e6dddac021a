# The Windows printer connections under Wine against real parts: Wine's spooler with a
# printer whose port pipes into a file, loopback TCP printers, and COM ports that Wine
# maps to socat pseudo-terminals.

function(qova_windows_printer_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE qova_print_commands qova_platform_printers qova_warnings GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE QOVA_TEST_WORK_DIR="${CMAKE_CURRENT_BINARY_DIR}")
endfunction()

qova_windows_printer_test(spooler_test_windows spooler_test_windows.cpp)
target_link_libraries(spooler_test_windows PRIVATE winspool advapi32)
gtest_discover_tests(spooler_test_windows DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  PROPERTIES LABELS devices TIMEOUT 120 FIXTURES_REQUIRED wine)

qova_windows_printer_test(network_printer_test_windows network_printer_test_windows.cpp)
target_link_libraries(network_printer_test_windows PRIVATE ws2_32)
gtest_discover_tests(network_printer_test_windows DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  PROPERTIES LABELS devices TIMEOUT 120 FIXTURES_REQUIRED wine)

# Wine's port map changes only with a restart of the prefix's wineserver: one run of the
# whole program, alone.
qova_windows_printer_test(serial_printer_test_windows serial_printer_test_windows.cpp)
add_test(NAME serial_printer_windows COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/with_wine_com_ports.sh
  ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:serial_printer_test_windows>)
set_tests_properties(serial_printer_windows PROPERTIES LABELS devices TIMEOUT 180 RUN_SERIAL ON
  ENVIRONMENT "WINEPREFIX=${QOVA_WINEPREFIX}" FIXTURES_REQUIRED wine)
