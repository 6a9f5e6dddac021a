# Sourced by the test scripts. Compiled objects are cached between runs and between
# clones of the repository on this machine, so a second run compiles only what changed.
export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
