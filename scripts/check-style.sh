#!/usr/bin/env bash
# The house style, checked: every C++ file as .clang-format lays it out, C++ sources in
# ASCII, and .clang-tidy's checks clean on the shell's own sources. Needs a configured
# build for its compile commands (default: build/ci).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build/ci}"

mapfile -t cpp_files < <(git ls-files '*.cpp' '*.hpp')

echo "clang-format: ${#cpp_files[@]} files"
clang-format --dry-run --Werror "${cpp_files[@]}"

echo "ASCII: C++ sources"
if non_ascii=$(grep -nP '[^\x00-\x7F]' "${cpp_files[@]}"); then
  echo "Not ASCII (texts for people belong in a messages header, as escapes):"
  echo "$non_ascii"
  exit 1
fi

# The Windows backends and entry points are compiled by the Windows build, whose compile
# commands these are not.
mapfile -t tidy_files < <(git ls-files 'src/*.cpp' | grep -v -e '^src/platform/windows/' -e '_windows\.cpp$')
echo "clang-tidy: ${#tidy_files[@]} files"
printf '%s\n' "${tidy_files[@]}" |
  xargs -P "$(nproc)" -n 4 clang-tidy -p "$build_dir" --quiet --warnings-as-errors='*' 2> >(grep -v "warnings generated" >&2)
echo "style: clean"
