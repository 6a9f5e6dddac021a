# The Windows printer connections under Wine against real parts: Wine's spooler with a
# printer whose port pipes into a file, and COM ports that Wine maps to socat
# pseudo-terminals. (The loopback TCP printers are the suite both editions share.)

qova_printer_test(spooler_windows_test spooler_windows_test.cpp)
target_link_libraries(spooler_windows_test PRIVATE winspool advapi32)
target_compile_definitions(spooler_windows_test PRIVATE QOVA_TEST_WORK_DIR="${CMAKE_CURRENT_BINARY_DIR}")
qova_discover_tests(spooler_windows_test devices)

# Wine's port map changes only with a restart of the prefix's wineserver: one run of the
# whole program, alone.
qova_printer_test(serial_printer_windows_test serial_printer_windows_test.cpp)
add_test(NAME serial_printer_windows COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/with_wine_com_ports.sh
  ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:serial_printer_windows_test>)
set_tests_properties(serial_printer_windows PROPERTIES LABELS devices TIMEOUT 180 RUN_SERIAL ON
  ENVIRONMENT "WINEPREFIX=${QOVA_WINEPREFIX}" FIXTURES_REQUIRED wine)
