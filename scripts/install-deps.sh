#!/usr/bin/env bash
# Installs the Debian packages that one of Torvane's commands needs, and never takes one away.
#
# Usage: scripts/install-deps.sh SET...
#   run    building and running the two programs (make run, make install)
#   deb    building the Debian package (make deb), with run
#   test   everything make test needs, with run and deb
#   bench  the benchmarks, fuzzing and the README's screenshot (make bench, make fuzz,
#          make screenshot), with run
#
# A need is one package or a choice written "a | b": it is met when any choice is
# installed (a user's LibreOffice Calc with windows meets the need the headless one
# meets), and otherwise the first choice that apt can add without removing anything
# is installed, the smallest first. apt-get always runs with --no-remove, so a
# conflict stops the install with apt's message instead of taking a program away.
# Safe to run again: with every need met it does nothing, not even `apt-get update`.
set -euo pipefail

run_needs=(
  build-essential cmake ninja-build 'pkgconf | pkg-config'
  # the window; the workbook export (its pkg-config file links zlib, whose headers and
  # library libxlsxwriter-dev does not bring); torvane-scan's JSON lines and SQLite
  # table; the signatures' and hashes' cryptography
  qt6-base-dev libxlsxwriter-dev zlib1g-dev nlohmann-json3-dev libsqlite3-dev libssl-dev
  # what the window needs at run time: Qt's X11 platform, the SVG plugins that draw its
  # icons, its font, Qt's Chinese texts, the desktop's opener (xdg-open, xdg-mime)
  qt6-qpa-plugins libqt6svg6 fonts-wqy-microhei qt6-translations-l10n xdg-utils
)
deb_needs=(debhelper)
# Real Windows images for the tests and the fuzzer's seeds: x86 and x64 by mingw-w64
# (its win32 thread flavour is enough and half the size of both), ARM64 and ARM by
# LLVM, .NET assemblies by Mono's C# compiler.
windows_image_needs=(
  'gcc-mingw-w64-i686-win32 | gcc-mingw-w64-i686' 'gcc-mingw-w64-x86-64-win32 | gcc-mingw-w64-x86-64'
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  # C++ programs for the load check's tests, beside the toolchain's own
  # libstdc++-6.dll and libgcc_s_*.dll of both machines
  'g++-mingw-w64-i686-win32 | g++-mingw-w64-i686' 'g++-mingw-w64-x86-64-win32 | g++-mingw-w64-x86-64'
  'clang-14 | clang' 'lld-14 | lld' mono-mcs
)
test_needs=(
  libgtest-dev libgmock-dev "${windows_image_needs[@]}"
  # the exports read back as users open them: LibreOffice Calc, headless is enough, and
  # Gnumeric's ssconvert
  'libreoffice-calc-nogui | libreoffice-calc' gnumeric
  # the command-line tests' helpers; sqlite3 reads back the --format sqlite table
  python3 bsdutils util-linux sqlite3
  # the package's checks
  lintian appstream desktop-file-utils
  # signed images: a test CA and a signer made at build time, Debian's signed boot
  # loaders (a Microsoft-signed shim and a Debian-signed GRUB), and pefile's import hash
  openssl osslsigncode shim-signed grub-efi-amd64-signed python3-pefile
)
bench_needs=(
  libbenchmark-dev hyperfine strace python3 "${windows_image_needs[@]}"
  # libFuzzer
  clang libclang-rt-14-dev
  # Wine's libraries: hundreds of real Windows images to measure and to seed the fuzzer;
  # its 64-bit loader (wine64: /usr/lib/wine/wine64, Debian 12 puts no wine64 on PATH)
  # and its launchers (wine: /usr/bin/wine, wineboot) run Wine's own VerQueryValue as
  # the reference for the version texts (bench/wine_version_texts.py), in a Chinese
  # locale that script compiles from Debian's locale sources (locales)
  libwine wine64 wine locales
  # the screenshot of the real window
  xvfb xauth xdotool openbox 'imagemagick | graphicsmagick-imagemagick-compat'
  # scripts/hung-fs.c: a file system whose listing of one folder never answers, to try
  # the window against a hung share by hand
  libfuse3-dev
)

usage() {
  echo "usage: $0 run|deb|test|bench..." >&2
  exit 2
}
[ $# -gt 0 ] || usage
needs=()
for set in "$@"; do
  case $set in
    run) needs+=("${run_needs[@]}") ;;
    deb) needs+=("${run_needs[@]}" "${deb_needs[@]}") ;;
    test) needs+=("${run_needs[@]}" "${deb_needs[@]}" "${test_needs[@]}") ;;
    bench) needs+=("${run_needs[@]}" "${bench_needs[@]}") ;;
    *) usage ;;
  esac
done

# Every package named by a need, and which of them are installed: one dpkg-query for
# all. A held package, or one of another version than apt's, is installed all the same
# and is never named to apt, so apt has no reason to replace it.
names=()
for need in "${needs[@]}"; do
  read -ra words <<<"${need//|/ }"
  names+=("${words[@]}")
done
declare -A installed=()
while IFS=$'\t' read -r name state; do
  case $state in
    installed | triggers-awaited | triggers-pending) installed[$name]=1 ;;
  esac
done < <(dpkg-query -W -f='${Package}\t${db:Status-Status}\n' "${names[@]}" 2>/dev/null || true)

declare -A seen=()
missing=()
for need in "${needs[@]}"; do
  [ -z "${seen[$need]:-}" ] || continue
  seen[$need]=1
  read -ra choices <<<"${need//|/ }"
  met=
  for p in "${choices[@]}"; do
    [ -z "${installed[$p]:-}" ] || met=1
  done
  [ -n "$met" ] || missing+=("$need")
done
[ ${#missing[@]} -gt 0 ] || exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || {
    echo "install-deps.sh: missing: ${missing[*]}; run this as root or install sudo" >&2
    exit 1
  }
  sudo=(sudo)
fi
apt_get() {
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@"
}

apt_get update -qq
# A choice apt could only add by removing something (LibreOffice without windows where
# LibreOffice's core with windows is installed) is passed over for the next one; when
# none can be added, the first is asked for, and apt says why it cannot.
packages=()
for need in "${missing[@]}"; do
  read -ra choices <<<"${need//|/ }"
  pick=${choices[0]}
  if [ ${#choices[@]} -gt 1 ]; then
    for p in "${choices[@]}"; do
      if apt-get install --simulate --no-remove --no-install-recommends "$p" >/dev/null 2>&1; then
        pick=$p
        break
      fi
    done
  fi
  packages+=("$pick")
done
echo "install-deps.sh: installing ${packages[*]}"
apt_get install -y -q --no-remove --no-install-recommends "${packages[@]}"
