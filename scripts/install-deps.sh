#!/usr/bin/env bash
# Installs the Debian packages the build needs; with "test", also those the test run
# needs. Runs apt-get update only when something is missing, so a second run is quick.
set -euo pipefail

build_packages=(
  cmake ninja-build g++ pkg-config
  libexpected-dev nlohmann-json3-dev libidn2-dev libsodium-dev libspng-dev libasio-dev
)
test_packages=(googletest libgtest-dev)

wanted=("${build_packages[@]}")
if [[ "${1:-}" == "test" ]]; then
  wanted+=("${test_packages[@]}")
fi

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
echo "Memasang paket: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
