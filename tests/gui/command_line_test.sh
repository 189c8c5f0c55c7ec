#!/usr/bin/env bash
# The window program asked what it is on a machine without a display: --help and
# --version answer, with no window system at all.
set -u
torvane=$1
version=$2
fail=0
check() {
  local name=$1
  shift
  "$@" || { echo "FAILED: $name"; fail=1; }
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# name | arguments | what standard output must hold (a line of it)
cases=(
  "--version|--version|torvane $version"
  "--help|--help|Usage: torvane [FOLDER]"
  "-h|-h|Usage: torvane [FOLDER]"
  "--version after Qt's own options|-platform xcb --version|torvane $version"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name args want <<<"$row"
  read -ra argv <<<"$args"
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$tmp" \
    "$torvane" "${argv[@]}" >"$tmp/out" 2>"$tmp/err"
  status=$?
  check "$name: exit 0 (was $status)" [ "$status" -eq 0 ]
  check "$name: prints \"$want\"" grep -qxF "$want" "$tmp/out"
  check "$name: nothing on standard error" [ ! -s "$tmp/err" ]
  [ -s "$tmp/err" ] && sed 's/^/  stderr: /' "$tmp/err"
done
exit $fail
