#!/usr/bin/env bash
# Installs the Debian packages the build needs; with "test", also those the test run
# needs; with "windows", those the Windows edition's cross build and its tests under Wine
# need, and then the Windows libraries it builds from Debian's sources (once a machine,
# scripts/windows-deps.sh). Runs apt-get update only when something is missing, so a
# second run is quick.
set -euo pipefail

build_packages=(
  cmake ninja-build g++ pkg-config
  libexpected-dev nlohmann-json3-dev libsodium-dev libspng-dev libasio-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libicu-dev libcups2-dev libcurl4-openssl-dev
)
# A virtual display and a screenshot tool, for starting the shell where no display is.
run_packages=(xvfb imagemagick)
# Real parts the tests start: display, window manager, keyboard and window tools.
test_packages=(googletest libgtest-dev python3 nodejs xvfb openbox xdotool wmctrl imagemagick x11-utils libglib2.0-bin
  dbus gnome-keyring libsecret-tools cups cups-client cups-bsd socat minisign openssl clang-format clang-tidy ccache)
# The mingw-w64 cross compiler, Wine, the tools that make the programs' icon (ImageMagick,
# icoutils), a display and keyboard for the dialog tests, socat for the COM ports the
# printer tests map, NSIS for the installer, and what scripts/windows-deps.sh builds the
# Windows libraries from Debian's sources with (ICU's own tools of the same version
# stand in for a native ICU build), python3 for the WebView2 window's tests, osslsigncode
# for the release's Authenticode signatures. The WebView2
# SDK comes from NuGet through the machine's dotnet client.
windows_packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 googletest imagemagick icoutils xvfb openbox
  xdotool x11-utils socat nsis dpkg-dev autoconf automake libtool icu-devtools minisign openssl ccache python3
  osslsigncode)

wanted=("${build_packages[@]}")
case "${1:-}" in
  run) wanted+=("${run_packages[@]}") ;;
  test) wanted+=("${test_packages[@]}") ;;
  windows) wanted+=("${windows_packages[@]}") ;;
esac

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [[ ${#missing[@]} -gt 0 ]]; then
  sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  echo "Memasang paket: ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [[ ${1:-} == windows ]]; then
  "$(dirname "$0")/windows-deps.sh" >/dev/null
fi
