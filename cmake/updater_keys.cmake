# The updater's trust anchors, compiled in. Release builds trust keys/updater.pub and
# the system's certificate store. Test builds make their own signing key and
# certificate authority at configure time, so that tests can sign releases and
# serve them over HTTPS on loopback; nothing is ever read from the environment.
option(QOVA_UPDATER_TEST_KEYS "Compile in a generated test signing key and test CA" OFF)
set(QOVA_DEFAULT_UPDATE_URL "https://assets.qovashop.id/pos-desktop/latest.json" CACHE STRING "Update manifest URL")

# One per checkout, shared by its test builds: a release the release test makes with
# this key must be one that the Linux and the Windows test builds both trust.
set(QOVA_TEST_KEYS_DIR ${PROJECT_SOURCE_DIR}/build/test-keys CACHE PATH "Test signing key and certificate authority")
set(updater_dir ${QOVA_TEST_KEYS_DIR})
if(QOVA_UPDATER_TEST_KEYS)
  file(MAKE_DIRECTORY ${updater_dir})
  if(NOT EXISTS ${updater_dir}/release.pub)
    execute_process(COMMAND minisign -G -W -f -p ${updater_dir}/release.pub -s ${updater_dir}/release.key
      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "minisign is needed for test builds (scripts/install-deps.sh test)")
    endif()
  endif()
  if(NOT EXISTS ${updater_dir}/server.crt)
    file(WRITE ${updater_dir}/server.ext "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    execute_process(
      COMMAND openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=QOVA test CA"
        -keyout ${updater_dir}/ca.key -out ${updater_dir}/ca.crt
      COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
    execute_process(
      COMMAND openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1"
        -keyout ${updater_dir}/server.key -out ${updater_dir}/server.csr
      COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
    execute_process(
      COMMAND openssl x509 -req -in ${updater_dir}/server.csr -CA ${updater_dir}/ca.crt -CAkey ${updater_dir}/ca.key
        -CAcreateserial -days 3650 -extfile ${updater_dir}/server.ext -out ${updater_dir}/server.crt
      COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
  endif()
  file(READ ${updater_dir}/release.pub QOVA_UPDATER_PUBLIC_KEY)
  set(QOVA_UPDATER_CA_FILE ${updater_dir}/ca.crt)
else()
  file(READ ${PROJECT_SOURCE_DIR}/keys/updater.pub QOVA_UPDATER_PUBLIC_KEY)
  set(QOVA_UPDATER_CA_FILE "")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/updater_trust.hpp.in ${CMAKE_BINARY_DIR}/generated/updater_trust.hpp @ONLY)
