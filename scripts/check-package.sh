#!/usr/bin/env bash
# Checks a built Torvane package as Debian's tools and a user's system meet it:
# lintian with no error and no warning, the software centres' data, the desktop entry,
# and the files, dependencies and answers of the programs it holds.
# Usage: scripts/check-package.sh build-deb/torvane_VERSION_ARCH.changes
set -euo pipefail

changes=$1
deb=${changes%.changes}.deb
version=$(basename "$changes" | cut -d_ -f2)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
check() {
  local name=$1
  shift
  if "$@"; then echo "ok: $name"; else echo "FAILED: $name"; fail=1; fi
}

echo "lintian $(basename "$changes"):"
check "lintian: no error, no warning" lintian --fail-on error,warning --display-info "$changes"

dpkg-deb -x "$deb" "$tmp/root"
check "appstreamcli validate: metainfo, desktop entry and icon" \
  appstreamcli validate-tree --no-net "$tmp/root"
check "desktop-file-validate" desktop-file-validate "$tmp/root/usr/share/applications/torvane.desktop"

for path in usr/bin/torvane usr/bin/torvane-scan \
  usr/share/applications/torvane.desktop \
  usr/share/icons/hicolor/scalable/apps/torvane.svg \
  usr/share/metainfo/io.github.torvane.Torvane.metainfo.xml \
  usr/share/man/man1/torvane.1.gz usr/share/man/man1/torvane-scan.1.gz \
  usr/share/doc/torvane/copyright usr/share/doc/torvane/changelog.gz; do
  check "holds /$path" [ -f "$tmp/root/$path" ]
done
modules=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
modules=usr/lib/$modules/torvane
for module in torvane-crypto.so torvane-sqlite.so torvane-xlsx.so; do
  check "holds /$modules/$module" [ -f "$tmp/root/$modules/$module" ]
done
depends=$(dpkg-deb -f "$deb" Depends)
# The modules' libraries count too: the programs load them only when needed.
for library in libqt6widgets6 libssl libsqlite3 libxlsxwriter; do
  check "shared-library dependencies computed: $library" grep -q "$library" <<<"$depends"
done
echo "dependencies: $depends"
check "the package's version is the build's" [ "$(dpkg-deb -f "$deb" Version)" = "$version" ]

check "torvane-scan --version" \
  [ "$("$tmp/root/usr/bin/torvane-scan" --version)" = "torvane-scan $version" ]
check "torvane --version without a display" \
  [ "$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$tmp/root/usr/bin/torvane" --version)" = "torvane $version" ]
mkdir "$tmp/empty"
check "torvane-scan finds its modules: digests" \
  "$tmp/root/usr/bin/torvane-scan" --hash --format json "$tmp/empty" >/dev/null
check "torvane-scan finds its modules: workbook" \
  "$tmp/root/usr/bin/torvane-scan" --xlsx "$tmp/t.xlsx" "$tmp/empty" >/dev/null
check "torvane-scan finds its modules: database" \
  "$tmp/root/usr/bin/torvane-scan" --format sqlite "$tmp/t.db" "$tmp/empty"
exit $fail
