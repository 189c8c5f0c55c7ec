#!/usr/bin/env bash
# What scripts/install-deps.sh asks apt for, with stand-ins for dpkg-query, apt-get, id
# and sudo on PATH that play a machine's installed packages and record every call.
set -u
script=$1
pass=0
fail=0
check() {
  local name=$1
  shift
  if "$@"; then pass=$((pass + 1)); else echo "FAILED: $name"; fail=$((fail + 1)); fi
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"

# dpkg-query -W -f=FORMAT NAME...: each name's line from $STATE ("name want flag status";
# a line "* ..." stands for every name not listed), as dpkg fills the format in.
cat >"$tmp/bin/dpkg-query" <<'SH'
#!/usr/bin/env bash
format= names=() status=0
declare -A known=()
while read -r name rest; do known[$name]=$rest; done <"$STATE"
for a; do case $a in -W) ;; -f=*) format=${a#-f=} ;; *) names+=("$a") ;; esac; done
for n in "${names[@]}"; do
  read -r want flag state <<<"${known[$n]:-${known['*']:-}}"
  if [ -z "$state" ] || [ "$state" = not-installed ]; then
    echo "dpkg-query: no packages found matching $n" >&2; status=1; continue
  fi
  out=${format//'${Package}'/$n}
  out=${out//'${db:Status-Status}'/$state}
  printf '%b' "${out//'${Status}'/$want $flag $state}"
done
exit $status
SH
# apt-get: records its arguments (and whether sudo ran it); a package named in $REFUSE
# is one apt could only add by removing another, so simulating it or installing it fails.
cat >"$tmp/bin/apt-get" <<'SH'
#!/usr/bin/env bash
echo "${SUDO_STANDIN:+sudo }apt-get $*" >>"$LOG"
for a; do
  for r in $REFUSE; do [ "$a" = "$r" ] && exit 100; done
done
exit 0
SH
cat >"$tmp/bin/id" <<'SH'
#!/usr/bin/env bash
echo "$UID_STANDIN"
SH
cat >"$tmp/bin/sudo" <<'SH'
#!/usr/bin/env bash
SUDO_STANDIN=1 exec "$@"
SH
chmod +x "$tmp/bin/"*

# name | sets | machine (all|none, then name=state overrides) | refused | uid | expected
# States: ii installed, hi held, rc removed with its settings kept, un unknown to dpkg.
# Expected: calls=N apt-get calls, asks=P / not=P on the install line, once=P on it
# exactly once, fails (a non-zero exit), exit=N, sudo (update and install through sudo).
cases=(
  "every need met: apt is not run, not even its update|run test bench|all||0|calls=0"
  "Calc with windows meets the headless Calc need|test|all libreoffice-calc-nogui=un||0|calls=0"
  "a held package counts as installed|run|all qt6-base-dev=hi||0|calls=0"
  "pkg-config meets the pkgconf need|run|all pkgconf=un||0|calls=0"
  "a removed package's left settings are not the package|run|all cmake=rc||0|asks=cmake not=qt6-base-dev"
  "no choice installed: the smallest one|test|all libreoffice-calc-nogui=un libreoffice-calc=un||0|asks=libreoffice-calc-nogui not=libreoffice-calc"
  "the smallest would remove a package: the next one|test|all libreoffice-calc-nogui=un libreoffice-calc=un|libreoffice-calc-nogui|0|asks=libreoffice-calc not=libreoffice-calc-nogui"
  "no choice fits: the first, and apt's refusal fails the script|test|all libreoffice-calc-nogui=un libreoffice-calc=un|libreoffice-calc-nogui libreoffice-calc|0|asks=libreoffice-calc-nogui fails"
  "building and running asks nothing of the tests' or benchmarks'|run|none||0|asks=qt6-base-dev asks=zlib1g-dev asks=fonts-wqy-microhei asks=pkgconf not=pkg-config not=libgtest-dev not=gnumeric not=lintian not=debhelper not=libwine not=clang-14"
  "the package adds debhelper only|deb|none||0|asks=debhelper asks=qt6-base-dev not=lintian not=libgtest-dev"
  "the tests' set|test|none||0|asks=libgtest-dev asks=gcc-mingw-w64-i686-win32 asks=mono-mcs asks=lintian asks=debhelper not=libwine not=libbenchmark-dev not=xvfb"
  "the benchmarks' set|bench|none||0|asks=libwine asks=libbenchmark-dev asks=hyperfine asks=strace asks=clang asks=xvfb not=libgtest-dev not=gnumeric"
  "a need of two sets is asked for once|test bench|none||0|once=mono-mcs once=qt6-base-dev"
  "not root: update and install through sudo|run|all cmake=un||1000|asks=cmake sudo"
  "an unknown set: usage, nothing asked|tests|none||0|calls=0 exit=2"
)

for row in "${cases[@]}"; do
  IFS='|' read -r name sets machine refused uid expected <<<"$row"
  failed_before=$fail
  read -ra set_args <<<"$sets"
  read -ra machine_words <<<"$machine"
  : >"$tmp/state"
  for w in "${machine_words[@]:1}"; do
    case ${w#*=} in
      ii) echo "${w%=*} install ok installed" ;;
      hi) echo "${w%=*} hold ok installed" ;;
      rc) echo "${w%=*} deinstall ok config-files" ;;
      un) echo "${w%=*} unknown ok not-installed" ;;
    esac >>"$tmp/state"
  done
  [ "${machine_words[0]}" = all ] && echo "* install ok installed" >>"$tmp/state"
  : >"$tmp/log"
  PATH="$tmp/bin:$PATH" STATE="$tmp/state" LOG="$tmp/log" REFUSE="$refused" UID_STANDIN="$uid" \
    bash "$script" "${set_args[@]}" >"$tmp/out" 2>&1
  status=$?
  install_line=$(grep -v -e --simulate "$tmp/log" | grep -e ' install ' || true)
  read -ra asked <<<"${install_line#*--no-install-recommends }"
  count() { local n=0 p; for p in "${asked[@]}"; do [ "$p" = "$1" ] && n=$((n + 1)); done; echo $n; }

  for e in $expected; do
    case $e in
      calls=*) check "$name: $e" [ "$(wc -l <"$tmp/log")" -eq "${e#calls=}" ] ;;
      asks=*) check "$name: $e" [ "$(count "${e#asks=}")" -ge 1 ] ;;
      not=*) check "$name: $e" [ "$(count "${e#not=}")" -eq 0 ] ;;
      once=*) check "$name: $e" [ "$(count "${e#once=}")" -eq 1 ] ;;
      fails) check "$name: fails" [ "$status" -ne 0 ] ;;
      exit=*) check "$name: $e" [ "$status" -eq "${e#exit=}" ] ;;
      sudo) check "$name: update through sudo" grep -q '^sudo apt-get update' "$tmp/log"
            check "$name: install through sudo" grep -q '^sudo apt-get install' "$tmp/log" ;;
    esac
  done
  case " $expected " in
    *" fails "* | *" exit="*) ;;
    *) check "$name: exit 0" [ "$status" -eq 0 ] ;;
  esac
  # Whatever the case: every install and every simulation is told not to remove
  # anything, apt is never asked to remove, and no installed package is named to it.
  check "$name: --no-remove on every install" \
    bash -c '! grep " install " "$1" | grep -qv -e " --no-remove "' _ "$tmp/log"
  check "$name: apt asked only to update and install" \
    bash -c '! grep -Eqv "^(sudo )?apt-get (update|install) " "$1"' _ "$tmp/log"
  for p in "${asked[@]}"; do
    if grep -q "^$p [a-z]* ok installed" "$tmp/state"; then
      check "$name: installed $p not asked for" false
    fi
  done
  [ "$fail" -eq "$failed_before" ] || { echo "--- $name: apt-get calls:"; cat "$tmp/log"; cat "$tmp/out"; }
done
echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
