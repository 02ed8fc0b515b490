#!/usr/bin/env bash
# Builds the static 64-bit Windows libraries of the launcher (zlib, libsodium,
# libarchive with zip, zlib and the CNG crypto only, libcurl with HTTP and
# HTTPS over Schannel only) with MinGW-w64 from Debian's source packages, into
# a cache folder outside the clone, and prints the prefix on the last line of
# standard output.
#
#   scripts/build-windows-deps.sh
#
# Cache: ${AV_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ashen-vigil/windows-deps}
#   <key>/      one prefix (include/, lib/, lib/pkgconfig/, lib/cmake/CURL/,
#               versions.txt); the key is a digest of the source versions and
#               of this recipe's version
#   current     link to the prefix of the last run
#   apt/        a private apt state holding the deb-src index
#
# The source versions are the ones this machine's apt would install now
# (apt-cache, no network). A prefix that exists for them is used as it is;
# a new one is built once (about 20 minutes on two cores) and is complete
# when versions.txt is in it. The source packages come from deb-src entries
# derived from the machine's own apt sources, kept in a private apt state so
# that the system's configuration is never changed.
#
# The .pc files describe the static libraries: their private libraries are
# part of Libs, their Cflags define CURL_STATICLIB, LIBARCHIVE_STATIC and
# SODIUM_STATIC, and their prefix is relative to their own folder.
set -euo pipefail

# Change when the build steps below change the result.
recipe=1
triple=x86_64-w64-mingw32
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${AV_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ashen-vigil/windows-deps}"
jobs="${AV_JOBS:-2}"

# Source package and the binary package whose version stands for it.
sources=(zlib libsodium libarchive curl)
declare -A binary_of=([zlib]=zlib1g-dev [libsodium]=libsodium-dev [libarchive]=libarchive-dev
  [curl]=libcurl4-openssl-dev)

log() { echo "windows-deps: $*" >&2; }
die() {
  log "$*"
  exit 1
}

# The version of each source package, from the record of its binary package
# (one apt-cache call: each one reads the whole package index).
declare -A version_of=()
read_versions() {
  local source package version records rebuilt
  records="$(apt-cache show --no-all-versions "${binary_of[@]}" 2>/dev/null |
    awk '/^Package: / { p = $2 } /^Version: / { v[p] = $2 } /^Source: / { s[p] = $0 }
         END { for (p in v) print p, v[p], s[p] }')"
  for source in "${sources[@]}"; do
    package="${binary_of[$source]}"
    read -r _ version _ _ rebuilt < <(grep "^$package " <<<"$records") ||
      die "apt knows no $package: run apt-get update (scripts/install-deps.sh does it)"
    # A binary rebuilt without a source change names the source version.
    [[ -z "${rebuilt:-}" ]] || version="${rebuilt#(}" version="${version%)}"
    version_of[$source]="$version"
  done
}

versions_text() {
  local source
  echo "recipe=$recipe"
  for source in "${sources[@]}"; do echo "$source=${version_of[$source]}"; done
}

# What versions.txt holds: the versions built, and the one wanted where the
# mirror did not serve it.
built_versions_text() {
  local source
  echo "recipe=$recipe"
  for source in "${sources[@]}"; do
    if [[ "${built_version_of[$source]}" == "${version_of[$source]}" ]]; then
      echo "$source=${built_version_of[$source]}"
    else
      echo "$source=${built_version_of[$source]} (wanted: ${version_of[$source]})"
    fi
  done
}

read_versions
key="$(versions_text | sha256sum | cut -c1-16)"
prefix="$cache/$key"

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9

finish() {
  ln -sfn "$key" "$cache/current.new"
  mv -T "$cache/current.new" "$cache/current"
  echo "$prefix"
  exit 0
}

if [[ -f "$prefix/versions.txt" ]]; then
  log "up to date: $prefix"
  finish
fi

started=$SECONDS
log "building $key:" $(versions_text | tr '\n' ' ')
work="$cache/build-$key"
rm -rf -- "$work" "$prefix"
mkdir -p "$work" "$prefix"

# --- Source packages -------------------------------------------------------

apt_state="$cache/apt"
source "$(dirname "${BASH_SOURCE[0]}")/source-apt.sh"

# One deb-src entry for each enabled deb entry of the machine's sources, in
# both formats: one-line (sources.list, *.list) and deb822 (*.sources).
write_deb_src_sources() {
  local parts="$apt_state/sources.list.d" file
  rm -rf -- "$parts"
  mkdir -p "$parts" "$apt_state/lists/partial" "$apt_state/cache/archives/partial"
  : >"$apt_state/sources.list"
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$file" ]] || continue
    sed -n 's/^[[:space:]]*deb\([[:space:]]\)/deb-src\1/p' "$file"
  done >"$parts/deb-src.list"
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$file" ]] || continue
    # Stanzas are separated by blank lines; a field goes on over the lines
    # that begin with a blank (an embedded key of Signed-By).
    awk '
      function flush() {
        if (n && types ~ /(^|[[:space:]])deb([[:space:]]|$)/ && tolower(enabled) != "no") {
          for (i = 1; i <= n; i++) print (i == types_at ? "Types: deb-src" : lines[i])
          print ""
        }
        n = 0; types = ""; enabled = ""; types_at = 0
      }
      /^[[:space:]]*#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      {
        lines[++n] = $0
        if (tolower($0) ~ /^types:/) { types = substr($0, index($0, ":") + 1); types_at = n }
        if (tolower($0) ~ /^enabled:/) { enabled = substr($0, index($0, ":") + 1); gsub(/[[:space:]]/, "", enabled) }
      }
      END { flush() }
    ' "$file"
  done >"$parts/deb-src.sources"
  grep -q . "$parts/deb-src.list" "$parts/deb-src.sources" ||
    die "no deb entry in the apt sources of this machine to derive a deb-src entry from"
}

# Versions of a source package in the deb-src index, newest first.
indexed_versions() {
  local versions=() version i j
  mapfile -t versions < <(apt-cache "${apt_options[@]}" showsrc "$1" 2>/dev/null |
    awk -v p="$1" '/^Package: / { hit = ($2 == p) } hit && /^Version: / { print $2 }' | sort -u)
  for ((i = 1; i < ${#versions[@]}; i++)); do
    for ((j = i; j > 0; j--)); do
      dpkg --compare-versions "${versions[j]}" gt "${versions[j - 1]}" || break
      version="${versions[j]}" versions[j]="${versions[j - 1]}" versions[j - 1]="$version"
    done
  done
  printf '%s\n' "${versions[@]}"
}

# Fetches and unpacks every source package. The version apt would install is
# taken when the mirror serves its source; otherwise the newest older one it
# serves, which versions.txt then names beside the one wanted.
declare -A built_version_of=()
fetch_sources() {
  write_deb_src_sources
  log "apt-get update (deb-src index)"
  # A repository without source packages fails its part of the update; the
  # fetch below says whether the index holds what is needed.
  apt-get "${apt_options[@]}" update -qq >&2 || log "apt-get update of the deb-src index reported errors"
  local source version tried
  for source in "${sources[@]}"; do
    tried=" "
    for version in "${version_of[$source]}" $(indexed_versions "$source"); do
      [[ -n "$version" && "$tried" != *" $version "* ]] || continue
      tried+="$version "
      dpkg --compare-versions "$version" le "${version_of[$source]}" || continue
      log "apt-get source $source=$version"
      if (cd "$work" && apt-get "${apt_options[@]}" source -qq "$source=$version" >>"$work/fetch.log" 2>&1); then
        built_version_of[$source]="$version"
        break
      fi
      log "the mirror does not serve the source of $source $version:"
      grep -E '^(E|W):' "$work/fetch.log" | tail -n 3 >&2 || true
      find "$work" -mindepth 1 -maxdepth 1 -name "${source}_*" -delete
    done
    [[ -n "${built_version_of[$source]:-}" ]] || die "no source of $source up to ${version_of[$source]} can be fetched"
  done
}

# The unpacked source folder of a source package.
source_dir() {
  local dir
  dir="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n1)"
  [[ -n "$dir" ]] || die "no unpacked source of $1"
  echo "$dir"
}

# --- Builds ----------------------------------------------------------------

export CC="$triple-gcc-posix" CXX="$triple-g++-posix" AR="$triple-gcc-ar-posix" RANLIB="$triple-gcc-ranlib-posix"
export CFLAGS="-O2" PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH=""

# The Windows toolchain; no program runs during the builds.
cmake_configure() {  # cmake_configure NAME SOURCE_DIR CMAKE_OPTION...
  local name="$1" dir="$2"
  shift 2
  log "building $name"
  cmake -S "$dir" -B "$work/build-$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DLAUNCHER_WINDOWS_DEPS="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_CROSSCOMPILING_EMULATOR= "$@" >"$work/$name.log" 2>&1 ||
    { tail -n 40 "$work/$name.log" >&2; die "configuring $name failed (log: $work/$name.log)"; }
}

cmake_build_target() {  # cmake_build_target NAME [TARGET]
  cmake --build "$work/build-$1" -j "$jobs" ${2:+--target "$2"} >>"$work/$1.log" 2>&1 ||
    { tail -n 40 "$work/$1.log" >&2; die "building $1 failed (log: $work/$1.log)"; }
}

build_zlib() {
  local dir version objects=() file
  dir="$(source_dir zlib)"
  log "building zlib"
  # The library is its fifteen C files; the source package keeps none of
  # zlib's makefiles for Windows.
  for file in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees \
    uncompr zutil; do
    "$CC" $CFLAGS -Wall -c "$dir/$file.c" -o "$work/zlib-$file.o" 2>>"$work/zlib.log" ||
      { cat "$work/zlib.log" >&2; die "building zlib failed"; }
    objects+=("$work/zlib-$file.o")
  done
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
  "$AR" rcs "$prefix/lib/libz.a" "${objects[@]}"
  install -m 644 -t "$prefix/include" "$dir/zlib.h" "$dir/zconf.h"
  version="$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$dir/zlib.h")"
  cat >"$prefix/lib/pkgconfig/zlib.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: zlib
Description: zlib compression library
Version: $version
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
EOF
}

build_libsodium() {
  local dir
  dir="$(source_dir libsodium)"
  log "building libsodium"
  mkdir -p "$work/build-libsodium"
  # The source package holds no generated configure script.
  (cd "$dir" && autoreconf -fi) >"$work/libsodium.log" 2>&1 ||
    { tail -n 40 "$work/libsodium.log" >&2; die "autoreconf of libsodium failed"; }
  (cd "$work/build-libsodium" &&
    "$dir/configure" --host="$triple" --prefix="$prefix" --libdir="$prefix/lib" \
      --enable-static --disable-shared --without-pthreads &&
    make -j "$jobs" && make install) >>"$work/libsodium.log" 2>&1 ||
    { tail -n 40 "$work/libsodium.log" >&2; die "building libsodium failed (log: $work/libsodium.log)"; }
}

build_libarchive() {
  local dir options
  dir="$(source_dir libarchive)"
  # The CNG header and library are checked by the names that a
  # case-insensitive Windows file system forgives: "Bcrypt".
  sed -i 's/"Bcrypt\.h"/"bcrypt.h"/; s/"Bcrypt")/"bcrypt")/' "$dir/CMakeLists.txt"
  grep -q '"bcrypt.h"' "$dir/CMakeLists.txt" && grep -q '"bcrypt")' "$dir/CMakeLists.txt" ||
    die "libarchive: the CNG check was not found where expected"
  options=(-DENABLE_CNG=ON -DENABLE_ZLIB=ON -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF
    -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_BZip2=OFF
    -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF -DENABLE_ICONV=OFF
    -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_XATTR=OFF -DENABLE_ACL=OFF -DENABLE_TEST=OFF
    -DENABLE_WERROR=OFF -DENABLE_INSTALL=OFF -DPOSIX_REGEX_LIB=NONE
    # The libraries are built without Wine: the answer of the one check that
    # runs a program (is zlib built with ZLIB_WINAPI? no) is given, which also
    # keeps CMake 3.25 from crashing on it.
    -DZLIB_WINAPI_EXITCODE=1)
  # The project always builds a DLL beside the static library: only the
  # static one is built and installed.
  cmake_configure libarchive "$dir" "${options[@]}"
  cmake_build_target libarchive archive_static
  install -D -m 644 "$work/build-libarchive/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
  install -m 644 -t "$prefix/include" "$dir/libarchive/archive.h" "$dir/libarchive/archive_entry.h"
  install -m 644 -t "$prefix/lib/pkgconfig" "$work/build-libarchive/build/pkgconfig/libarchive.pc"
}

build_curl() {
  local options=(-DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DBUILD_LIBCURL_DOCS=OFF
    -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_WINDOWS_SSPI=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_MBEDTLS=OFF
    -DCURL_USE_BEARSSL=OFF -DCURL_USE_WOLFSSL=OFF -DCURL_USE_NSS=OFF -DCURL_USE_GNUTLS=OFF -DCURL_USE_LIBSSH2=OFF
    -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF -DUSE_LIBIDN2=OFF
    -DUSE_WIN32_IDN=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_UNIX_SOCKETS=OFF
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_THREADED_RESOLVER=ON
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_LTO=OFF)
  cmake_configure curl "$(source_dir curl)" "${options[@]}"
  cmake_build_target curl
  cmake --install "$work/build-curl" >>"$work/curl.log" 2>&1 || die "installing curl failed"
}

# The prefix holds static libraries only, and may be reached through the
# "current" link: each .pc file finds the prefix from its own folder, and
# links and compiles as a static user must.
finish_prefix() {
  local pc define
  rm -rf -- "$prefix/bin" "$prefix/share"
  rm -f -- "$prefix"/lib/*.la
  for pc in "$prefix"/lib/pkgconfig/*.pc; do
    case "$(basename "$pc" .pc)" in
      libcurl) define=CURL_STATICLIB ;;
      libarchive) define=LIBARCHIVE_STATIC ;;
      libsodium) define=SODIUM_STATIC ;;
      *) define="" ;;
    esac
    awk -v prefix="$prefix" -v define="$define" '
      function relative(line, at) {
        while ((at = index(line, prefix)) > 0)
          line = substr(line, 1, at - 1) "${prefix}" substr(line, at + length(prefix))
        return line
      }
      function value(line) { sub(/^[^:]*:[[:space:]]*/, "", line); return line }
      function trim(text) { gsub(/^[[:space:]]+|[[:space:]]+$/, "", text); return text }
      { lines[++n] = $0 }
      /^Libs\.private:/ { libs_private = value($0) }
      /^Cflags\.private:/ { cflags_private = value($0) }
      /^Requires\.private:/ { requires_private = value($0) }
      /^Requires:/ { has_requires = 1 }
      END {
        for (i = 1; i <= n; i++) {
          line = lines[i]
          if (line ~ /^prefix=/) { print "prefix=${pcfiledir}/../.."; continue }
          if (line ~ /^(Libs|Cflags|Requires)\.private:/) continue
          line = relative(line)
          # curl already lists its private libraries in Libs.
          if (line ~ /^Libs:/ && libs_private ~ /[^[:space:]]/ && index(line, trim(libs_private)) == 0)
            line = line " " trim(libs_private)
          if (line ~ /^Cflags:/) {
            if (cflags_private ~ /[^[:space:]]/) line = line " " trim(cflags_private)
            if (define != "" && index(line, "-D" define) == 0) line = line " -D" define
          }
          if (line ~ /^Requires:/ && requires_private ~ /[^[:space:]]/)
            line = (value(line) ~ /[^[:space:]]/ ? line ", " : "Requires: ") requires_private
          print line
        }
        if (requires_private ~ /[^[:space:]]/ && !has_requires) print "Requires: " requires_private
      }
    ' "$pc" >"$pc.new"
    mv "$pc.new" "$pc"
  done
  ! find "$prefix" -iname '*.dll' -o -iname '*.dll.a' | grep -q . || die "a DLL landed in $prefix"
  ! grep -rlF "$prefix" "$prefix" || die "files above name the prefix by its absolute path"
}

fetch_sources
build_zlib
build_libsodium
build_libarchive
build_curl
finish_prefix

log "built in $((SECONDS - started)) s"
built_versions_text >"$prefix/versions.txt"
rm -rf -- "$work"
finish
