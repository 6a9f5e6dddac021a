#!/usr/bin/env bash
# Builds the libraries of the Windows edition once, with mingw-w64, from the sources of
# the Debian packages this machine has, into a cache kept outside the repository:
# $QOVA_MINGW_CACHE (default /var/cache/qova-pos/mingw)/<name>-<Debian version>/.
# A folder that is there and complete is used as it is, so that only the first run on
# a machine pays for the builds. Prints the path of a CMake file naming the folders.
set -euo pipefail
shopt -s inherit_errexit

# Without QOVA_MINGW_CACHE: the machine-wide cache, or the user's own when the
# machine-wide one cannot be written.
cache=${QOVA_MINGW_CACHE:-/var/cache/qova-pos/mingw}
if [[ -z ${QOVA_MINGW_CACHE:-} ]] && ! { mkdir -p "$cache" 2>/dev/null && [[ -w $cache ]]; }; then
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/qova-pos/mingw
fi
host=x86_64-w64-mingw32
# The posix thread model, as the toolchain file names it: ICU and the program need
# std::mutex and std::thread. Debian may make the win32 variant the unsuffixed
# compiler, so every library build names these explicitly.
cc=$host-gcc-posix
cxx=$host-g++-posix
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
# Only one run at a time fills the cache; a second one waits and then finds it filled.
exec 9>"$cache/.lock"
flock 9

say() { echo "windows-deps: $*" >&2; }
version_of() { dpkg-query -W -f='${Version}' "$1"; }

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)

# apt-get source needs deb-src lines; Debian's default set-up has none.
ensure_deb_src() {
  if ! grep -rqs '^\(deb-src\|Types:.*deb-src\)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    say "adding Debian's source archives"
    "${sudo[@]}" tee /etc/apt/sources.list.d/qova-deb-src.sources >/dev/null <<'EOF'
# Debian's sources, for the libraries the Windows edition builds from them.
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    "${sudo[@]}" apt-get update -q >&2
  fi
}

# Unpacks the Debian source package (with Debian's patches) into the work folder and
# prints the unpacked folder. A build cut short finds its folder again and carries on.
fetch_source() {
  local package=$1 version=$2 work=$3
  if [[ ! -f $work/.unpacked-$version ]]; then
    ensure_deb_src
    rm -rf "$work" && mkdir -p "$work"
    (cd "$work" && apt-get source -q "$package=$version" >&2)
    touch "$work/.unpacked-$version"
  fi
  find "$work" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1
}

# The compiler's account of itself, read whole and in the C locale. Piped straight into
# grep -q it races: grep may stop reading before the compiler writes its last line, and
# under pipefail the compiler's SIGPIPE then reads as "no posix compiler".
compiler_facts() { LC_ALL=C "$cxx" -v 2>&1 || true; }

# What a library was compiled with, kept beside it so that a build made with another
# compiler or thread model is never taken for this one.
compiler_stamp() {
  echo "$cxx"
  compiler_facts | grep -E '^(Thread model|gcc version)'
}

# A library compiled by a compiler of another thread model links but misbehaves (or,
# like ICU, fails much later): refuse it here, where the cause is plain.
check_stamp() {
  local prefix=$1
  [[ -f $prefix/.no-compiler ]] && return 0
  if ! grep -qx 'Thread model: posix' "$prefix/.compiler" 2>/dev/null; then
    say "$prefix was not built with the posix thread model ($(tr '\n' ' ' <"$prefix/.compiler" 2>/dev/null ||
      echo 'no record')): remove the folder to have it built again"
    exit 1
  fi
}

# Runs the build function into a temporary prefix and moves it into place only when it
# finished, so that an interrupted build is never mistaken for a complete one.
cached() {
  local name=$1 key=$2 build=$3 version=${4:-}
  local prefix="$cache/$name-${key//:/_}"
  if [[ ! -f $prefix/.complete ]]; then
    local work="$cache/.work-$name" staging="$cache/.staging-$name"
    rm -rf "$staging" "$prefix"
    mkdir -p "$staging"
    say "building $name $key (once)"
    local started=$SECONDS
    "$build" "${version:-}" "$work" "$staging"
    if [[ $build == build_headers ]]; then
      touch "$staging/.no-compiler"
    else
      compiler_stamp >"$staging/.compiler"
    fi
    echo "$((SECONDS - started))" >"$staging/.build-seconds"
    touch "$staging/.complete"
    mv "$staging" "$prefix"
    rm -rf "$work"
    say "$name took $((SECONDS - started)) s"
  fi
  check_stamp "$prefix"
  echo "$prefix"
}

build_headers() {
  local staging=$3
  mkdir -p "$staging/include"
  # Only these libraries' headers, so that no Linux header is ever picked up.
  cp -r /usr/include/tl /usr/include/nlohmann /usr/include/asio /usr/include/asio.hpp "$staging/include/"
}

build_sodium() {
  local version=$1 work=$2 staging=$3 src
  src=$(fetch_source libsodium "$version" "$work")
  (cd "$src" && nice -n 10 ./autogen.sh -s >&2 &&
    nice -n 10 ./configure -q --host=$host --prefix="$staging" --disable-shared --enable-static \
      --disable-dependency-tracking CC="$cc" CFLAGS="-O2" >&2 &&
    nice -n 10 make -s -j2 >&2 && make -s install >&2)
}

build_spng() {
  local version=$1 work=$2 staging=$3 src zlib
  src=$(fetch_source libspng "$version" "$work")
  zlib=/usr/$host
  nice -n 10 cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$staging" \
    -DSPNG_STATIC=ON -DBUILD_EXAMPLES=OFF \
    -DZLIB_INCLUDE_DIR="$zlib/include" -DZLIB_LIBRARY="$zlib/lib/libz.a" >&2
  nice -n 10 cmake --build "$work/build" -j2 >&2
  cmake --install "$work/build" >&2
}

build_gtest() {
  local staging=$3 work=$2
  nice -n 10 cmake -S /usr/src/googletest -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$staging" -Dgtest_disable_pthreads=OFF >&2
  nice -n 10 cmake --build "$work/build" -j2 >&2
  cmake --install "$work/build" >&2
}

# ICU's common library (IDNA, case mapping) and a data library holding only the data
# those two need. ICU's cross build wants a native build for its tools; Debian's
# icu-devtools of the same version are those tools, so a small description of them stands
# in for the native build, and the build stops before anything that would run them.
icu_data_items=(uts46.nrm)
build_icu() {
  local version=$1 work=$2 staging=$3 src icu_version
  src=$(fetch_source icu "$version" "$work")
  icu_version=$(icuinfo 2>/dev/null | sed -n 's/.*"version">\([0-9.]*\)<.*/\1/p' | head -n 1)
  local native="$work/native"
  mkdir -p "$native/config"
  cat >"$native/config/icucross.mk" <<EOF
CROSS_ICU_VERSION=$icu_version
TOOLEXEEXT=
TOOLBINDIR=/usr/bin
TOOLLIBDIR=/usr/lib/x86_64-linux-gnu
INVOKE=
PKGDATA_INVOKE=
EOF
  cp "$native/config/icucross.mk" "$native/config/icucross.inc"
  mkdir -p "$work/build/lib"
  [[ -f $work/build/config.status ]] || (cd "$work/build" &&
    nice -n 10 "$src/source/configure" -q --host=$host --with-cross-build="$native" --prefix="$staging" \
      --enable-static --disable-shared --disable-extras --disable-tools --disable-tests --disable-samples \
      --disable-icuio --disable-layoutex CC="$cc" CXX="$cxx" CFLAGS="-O2" CXXFLAGS="-O2 -std=c++17" \
      CPPFLAGS="-DU_STATIC_IMPLEMENTATION" >&2)
  (cd "$work/build" && nice -n 10 make -s -j2 -C stubdata >&2 &&
    nice -n 10 make -s -j2 -C common >&2)
  mkdir -p "$staging/lib" "$staging/include/unicode"
  cp "$work/build/lib/"libsicuuc.a "$staging/lib/"
  cp "$src/source/common/unicode/"*.h "$staging/include/unicode/"
  # The data: the listed items out of ICU's full data file, as an assembler file that
  # defines the symbol ICU looks for.
  local major=${icu_version%%.*} data="$work/data"
  mkdir -p "$data/items"
  (cd "$data" &&
    printf '%s\n' "${icu_data_items[@]}" >list.txt &&
    icupkg -x list.txt -d items "$src/source/data/in/icudt${major}l.dat" &&
    icupkg -s items -a list.txt new "icudt${major}l.dat" &&
    genccode -a gcc-mingw64 -e "icudt${major}" -d . "icudt${major}l.dat" &&
    "$cc" -c -o icudata.o "icudt${major}l_dat.S" &&
    $host-ar rcs "$staging/lib/libsicudt.a" icudata.o) >&2
}

toolchain="$(cd "$(dirname "$0")/.." && pwd)/cmake/mingw-w64-x86_64.cmake"

# Keyed by the Debian versions of the sources and of the compiler (its name says the
# thread model) and, for what links against it, of zlib.
if ! grep -qx 'Thread model: posix' <<<"$(compiler_facts)"; then
  say "$cxx is missing or not of the posix thread model (install g++-mingw-w64-x86-64-posix)"
  exit 1
fi
compiler="posix$(version_of g++-mingw-w64-x86-64-posix)"
headers=$(cached headers "$(version_of libexpected-dev)+$(version_of nlohmann-json3-dev)+$(version_of libasio-dev)" \
  build_headers)
sodium=$(cached libsodium "$(version_of libsodium-dev)+gcc$compiler" build_sodium "$(version_of libsodium-dev)")
spng=$(cached libspng "$(version_of libspng-dev)+zlib$(version_of libz-mingw-w64-dev)+gcc$compiler" build_spng \
  "$(version_of libspng-dev)")
gtest=$(cached googletest "$(version_of googletest)+gcc$compiler" build_gtest)
icu=$(cached icu "$(version_of libicu-dev)+gcc$compiler" build_icu "$(version_of libicu-dev)")

out="$cache/deps.cmake"
cat >"$out.tmp" <<EOF
set(QOVA_MINGW_HEADERS "$headers")
set(QOVA_MINGW_SODIUM "$sodium")
set(QOVA_MINGW_SPNG "$spng")
set(QOVA_MINGW_GTEST "$gtest")
set(QOVA_MINGW_ICU "$icu")
set(QOVA_MINGW_ZLIB "/usr/$host")
EOF
mv "$out.tmp" "$out"
echo "$out"
