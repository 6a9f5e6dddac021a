#!/usr/bin/env bash
# The house style, checked: every C++ file as .clang-format lays it out, C++ sources in
# ASCII, and .clang-tidy's checks clean on the shell's own sources, each through the
# compile commands of the build that compiles it.
#
#   check-style.sh [LINUX_BUILD]      everything; the Windows sources only where
#                                     build/windows-ci has been configured
#   check-style.sh --linux [BUILD]    layout, ASCII and the sources the Linux build
#                                     compiles (default build/ci)
#   check-style.sh --windows [BUILD]  the sources only the Windows build compiles
#                                     (default build/windows-ci)
#
# test.sh checks the Linux part after the Linux build, test-windows.sh the Windows part
# after the cross build, so that each reads compile commands as current as the build.
set -euo pipefail
cd "$(dirname "$0")/.."

part=all
case "${1:-}" in
  --linux | --windows) part=${1#--}; shift ;;
esac
linux_build=build/ci
windows_build=build/windows-ci
if [[ $part == windows ]]; then windows_build=${1:-$windows_build}; else linux_build=${1:-$linux_build}; fi

# The Windows backends and entry points are compiled by the Windows build only.
windows_only=(-e '^src/platform/windows/' -e '_windows\.cpp$')

run_tidy() {
  local build=$1
  shift
  xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet --warnings-as-errors='*' "$@" \
    2> >(grep -v "warnings generated" >&2)
}

check_layout() {
  mapfile -t cpp_files < <(git ls-files '*.cpp' '*.hpp')

  echo "clang-format: ${#cpp_files[@]} files"
  clang-format --dry-run --Werror "${cpp_files[@]}"

  echo "ASCII: C++ sources"
  if non_ascii=$(grep -nP '[^\x00-\x7F]' "${cpp_files[@]}"); then
    echo "Not ASCII (texts for people belong in a messages header, as escapes):"
    echo "$non_ascii"
    exit 1
  fi
}

check_linux() {
  mapfile -t tidy_files < <(git ls-files 'src/*.cpp' | grep -v "${windows_only[@]}")
  echo "clang-tidy: ${#tidy_files[@]} files ($linux_build)"
  printf '%s\n' "${tidy_files[@]}" | run_tidy "$linux_build"
}

# clang-tidy parses as clang does; for a mingw-w64 target it neither finds g++'s C++
# library nor keeps the host's headers out. It is given the build's own compiler's
# search list instead: the C++ library first, clang's own builtin headers in place of
# gcc's, and the Windows headers after them, as g++ orders them.
windows_tidy_arguments() {
  local build=$1 compiler target dir
  compiler=$(sed -n '/^ *"command": "/{s/^ *"command": "\([^ ]*\) .*/\1/p;q}' "$build/compile_commands.json")
  [[ -x $compiler ]] || { echo "no compiler found in $build/compile_commands.json" >&2; return 1; }
  target=$("$compiler" -dumpmachine)
  local gcc_own
  gcc_own=$(dirname "$(realpath "$("$compiler" -print-libgcc-file-name)")")
  echo "--extra-arg=--target=$target"
  echo "--extra-arg=-nostdinc++"
  echo "--extra-arg=-nostdlibinc"
  while read -r dir; do
    dir=$(realpath -m "$dir")
    case $dir in
      */include/c++ | */include/c++/*) echo "--extra-arg=-isystem$dir" ;;
      "$gcc_own"/*) ;;
      *) echo "--extra-arg=-idirafter$dir" ;;
    esac
  done < <("$compiler" -std=c++20 -E -x c++ -v - </dev/null 2>&1 |
    sed -n '/^#include <...> search starts here:/,/^End of search list/{/^ /p}')
}

check_windows() {
  if [[ ! -f $windows_build/compile_commands.json ]]; then
    if [[ $part == windows ]]; then
      echo "no compile commands in $windows_build: configure it first (cmake --preset windows-ci)" >&2
      exit 1
    fi
    echo "clang-tidy: Windows sources skipped ($windows_build is not configured)"
    return
  fi
  mapfile -t tidy_files < <(git ls-files 'src/*.cpp' | grep "${windows_only[@]}")
  local arguments
  arguments=$(windows_tidy_arguments "$windows_build")
  mapfile -t tidy_args <<<"$arguments"
  echo "clang-tidy: ${#tidy_files[@]} Windows files ($windows_build)"
  printf '%s\n' "${tidy_files[@]}" | run_tidy "$windows_build" "${tidy_args[@]}"
}

case $part in
  all) check_layout; check_linux; check_windows ;;
  linux) check_layout; check_linux ;;
  windows) check_windows ;;
esac
echo "style: clean"
