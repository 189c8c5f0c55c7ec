#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Torvane need.
# Safe to run again: it asks apt only for what is missing.
# "install-deps.sh bench" adds Wine's library package, whose hundreds of real
# Windows images are the benchmarks' folder.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # core tests, benchmarks, fuzzing
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # real Windows images for the tests: x86 and x64 by mingw-w64, ARM64 and ARM
  # by LLVM, .NET assemblies by Mono's C# compiler
  gcc-mingw-w64-i686 gcc-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  # C++ programs for the load check's tests, beside the toolchain's own
  # libstdc++-6.dll and libgcc_s_*.dll of both machines
  g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32
  lld mono-mcs
  # the workbook export (zlib also lets the client tests read its zip back)
  libxlsxwriter-dev zlib1g-dev
  # the window; Qt's Chinese texts; the desktop's opener (xdg-open, xdg-mime)
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev fonts-wqy-microhei
  qt6-translations-l10n xdg-utils
  # the SVG plugins that draw the window's icon and folder icons
  libqt6svg6
  # the exports read back as users open them: LibreOffice Calc without its
  # windows (enough to convert headless) and Gnumeric's ssconvert
  libreoffice-calc-nogui gnumeric
  # screenshots of the real window
  xvfb xauth x11-apps imagemagick xdotool openbox
  # checking the desktop entry
  desktop-file-utils
  # torvane-scan's JSON lines
  nlohmann-json3-dev
  # the command-line tests' helpers
  python3 bsdutils util-linux
)
if [ "${1:-}" = bench ]; then
  packages+=(libwine)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
