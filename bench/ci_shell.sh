# Sourced, from the repository's root, by the benchmarks that drive the shell through
# the end-to-end harness: builds the ci preset's qova-pos (it compiles in the loopback
# origin they serve) and exports what that build compiled in, as CTest hands it to the
# harness, read from the same CMakeLists.txt.
scripts/install-deps.sh test
cmake --preset ci >/dev/null
cmake --build --preset ci --target qova-pos >/dev/null
QOVA_TEST_ORIGIN_PORT=$(sed -n 's/^set(QOVA_TEST_ORIGIN_PORT \([0-9]*\))$/\1/p' CMakeLists.txt)
QOVA_TEST_UPDATE_PORT=$(sed -n 's/^set(QOVA_TEST_UPDATE_PORT \([0-9]*\))$/\1/p' CMakeLists.txt)
QOVA_APP_VERSION=$(sed -n 's/^project(qova_pos VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
export QOVA_TEST_ORIGIN_PORT QOVA_TEST_UPDATE_PORT QOVA_APP_VERSION QOVA_BUILD_PLATFORM=linux QOVA_BUILD_ARCH=x86_64
