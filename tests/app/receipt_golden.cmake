# Runs `qova-receipt <COMMAND> <INPUT> --paper <PAPER> -o <OUTPUT>` (through EMULATOR
# when set) and compares the output's SHA-256 with EXPECTED: every edition must send a
# printer the same bytes for the same picture.
set(command ${QOVA_RECEIPT} ${COMMAND} ${INPUT} --paper ${PAPER} -o ${OUTPUT})
if(EMULATOR)
  list(PREPEND command ${EMULATOR})
endif()
file(REMOVE ${OUTPUT})
execute_process(COMMAND ${command} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "qova-receipt ${COMMAND} failed: ${result}")
endif()
file(SHA256 ${OUTPUT} actual)
if(NOT actual STREQUAL EXPECTED)
  message(FATAL_ERROR "${COMMAND} --paper ${PAPER}: SHA-256 ${actual}, expected ${EXPECTED}")
endif()
