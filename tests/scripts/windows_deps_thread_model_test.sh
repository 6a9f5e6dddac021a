#!/usr/bin/env bash
# scripts/windows-deps.sh refuses a cached library that a compiler of another thread model
# built (Debian's unsuffixed mingw-w64 compiler may be the win32 one), and takes the
# cache as it is otherwise. Works on a copy of the cache's records only: the folders with
# their stamps, none of the libraries, so nothing is built.
# Usage: windows_deps_thread_model_test.sh SOURCE CACHE
set -euo pipefail
source=$1 cache=$2
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT

for folder in "$cache"/*/; do
  name=$(basename "$folder")
  mkdir -p "$copy/$name"
  for stamp in .complete .compiler .no-compiler; do
    [[ -f $folder/$stamp ]] && cp "$folder/$stamp" "$copy/$name/"
  done
done

status=0
if ! QOVA_MINGW_CACHE=$copy bash "$source/scripts/windows-deps.sh" >/dev/null 2>"$copy/.err"; then
  echo "FAIL: the cache as it is was refused:"
  cat "$copy/.err"
  status=1
fi

victim=$(find "$copy" -mindepth 2 -maxdepth 2 -name .compiler -path '*icu-*' | head -n 1)
sed -i 's/^Thread model: .*/Thread model: win32/' "$victim"
if QOVA_MINGW_CACHE=$copy bash "$source/scripts/windows-deps.sh" >/dev/null 2>"$copy/.err"; then
  echo "FAIL: a library of the win32 thread model was taken"
  status=1
elif ! grep -q "was not built with the posix thread model" "$copy/.err"; then
  echo "FAIL: refused without saying why:"
  cat "$copy/.err"
  status=1
fi

[[ $status -eq 0 ]] && echo "a library of another thread model is refused; the cache as built is taken"
exit $status
