#!/usr/bin/env bash
# torvane-scan as a script would use it: output, switches, export and bad input.
set -u
scan=$1
images=$2
machines=$3
deps=$4
hardening=$5
signed=$6
pass=0
fail=0
check() {
  local name=$1
  shift
  if "$@"; then pass=$((pass + 1)); else echo "FAILED: $name"; fail=$((fail + 1)); fi
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# What the Python checks below share: expect() prints each difference, done()
# exits with the verdict.
cat >"$tmp/expect.py" <<'PY'
import sys
failed = False
def expect(what, got, want):
    global failed
    if got != want:
        print(f"{what}: {got!r} != {want!r}")
        failed = True
def done(also=True):
    sys.exit(0 if also and not failed else 1)
PY
export PYTHONPATH="$tmp"

# Default switches: the seven images, a header line, nothing on standard error.
"$scan" "$images" >"$tmp/out" 2>"$tmp/err"
check "exit 0" [ $? -eq 0 ]
check "header" [ "$(head -1 "$tmp/out")" = "$(printf '文件名\t类型\t版本\t创建时间\t修改时间\t长度\t属性')" ]
check "one line per image" [ "$(wc -l <"$tmp/out")" -eq 8 ]
check "32-bit row" grep -q "$(printf '^app32.exe\t32位\t3.2.100.111\t')" "$tmp/out"
check "64-bit row" grep -q "$(printf '^lib64.dll\t64位\t10.0.19041.65535\t')" "$tmp/out"
check "quiet when not a terminal" [ ! -s "$tmp/err" ]

# Switches, and names that hold a tab or a line break keep one line of 7 fields.
mkdir "$tmp/odd"
cp "$images/app32.exe" "$tmp/odd/$(printf 'tab\there.exe')"
cp "$images/app32.exe" "$tmp/odd/$(printf 'line\nbreak.EXE')"
echo text >"$tmp/odd/readme.txt"
"$scan" "$tmp/odd" >"$tmp/out"
check "odd names: 3 lines" [ "$(wc -l <"$tmp/out")" -eq 3 ]
check "odd names: 7 fields" [ "$(awk -F'\t' 'NF != 7' "$tmp/out" | wc -l)" -eq 0 ]
check "odd names: blank for the break" grep -q '^line break.EXE' "$tmp/out"
"$scan" --other "$tmp/odd" >"$tmp/out"
check "--other alone" [ "$(cut -f1 "$tmp/out" | tail -n +2)" = readme.txt ]

# Export: ".xls" appended, GBK bytes, no silent replacement.
"$scan" "$images" --export "$tmp/report" >/dev/null
check "export written" [ -f "$tmp/report.xls" ]
check "export starts in GBK" [ "$(head -c 10 "$tmp/report.xls" | od -An -tx1 | tr -d ' \n')" = cbf9d4dac4bfc2bca3ba ]
check "export ends in CR LF" [ "$(tail -c 4 "$tmp/report.xls" | od -An -tx1 | tr -d ' \n')" = 0d0a0d0a ]
echo old >"$tmp/keep.xls"
"$scan" "$images" --export "$tmp/keep.xls" >/dev/null 2>"$tmp/err"
check "existing export refused" [ $? -eq 2 ]
check "existing export kept" [ "$(cat "$tmp/keep.xls")" = old ]
check "refusal says why" grep -q -- --force "$tmp/err"
"$scan" "$images" --export "$tmp/keep.xls" --force >/dev/null
check "--force replaces" [ "$(head -c 3 "$tmp/keep.xls")" != old ]
"$scan" "$images" --export "$tmp/no/such/folder/x.xls" >"$tmp/out" 2>"$tmp/err"
check "failed export exits 1" [ $? -eq 1 ]
check "failed export names the path" grep -q "$tmp/no/such/folder/x.xls" "$tmp/err"
check "missing export folder found before the scan" [ ! -s "$tmp/out" ]
mkdir "$tmp/d"
"$scan" "$images" --export "$tmp/d/" >/dev/null 2>"$tmp/err"
check "export to a folder refused" [ $? -eq 1 ]
check "export to a folder: no hidden file" [ ! -e "$tmp/d/.xls" ]

# The workbook: alone or beside the text file; --force covers both.
"$scan" "$images" --xlsx "$tmp/book" >/dev/null
check "workbook written, .xlsx appended" [ "$(head -c 2 "$tmp/book.xlsx")" = PK ]
"$scan" "$images" --xlsx "$tmp/book.xlsx" >/dev/null 2>"$tmp/err"
check "existing workbook refused" [ $? -eq 2 ]
"$scan" "$images" --export "$tmp/both" --xlsx "$tmp/book.XLSX" --force >/dev/null
check "both written" [ -f "$tmp/both.xls" ] && [ -f "$tmp/book.XLSX" ] && [ ! -e "$tmp/book.XLSX.xlsx" ]

# --open: the desktop's tools replaced by stand-ins that record their arguments.
bin="$tmp/bin"
mkdir "$bin"
stand_in() {  # name, then the shell line it ends with
  printf '#!/bin/sh
for a in "$@"; do printf "%%s\n" "$a"; done >>"%s/%s.log"
%s
' "$tmp" "$1" "$2" >"$bin/$1"
  chmod +x "$bin/$1"
}
stand_in xdg-mime 'echo libreoffice-calc.desktop'
mkfifo "$tmp/hold"
# LibreOffice stays open until the test lets it go; the command must not wait for it.
stand_in soffice "read x <'$tmp/hold'"
stand_in xdg-open 'exit 0'
PATH="$bin:/usr/bin:/bin" timeout 20 "$scan" "$images" --export "$tmp/o" --xlsx "$tmp/o" --open >/dev/null 2>"$tmp/err"
check "--open returns while the opener runs" [ $? -eq 0 ]
timeout 5 sh -c 'echo go >"$1"' sh "$tmp/hold"  # never blocks when LibreOffice was not started
check "--open: the .xls through LibreOffice's text import" grep -q '^--infilter=Text - txt - csv (StarCalc):9,0,85,' "$tmp/soffice.log"
check "--open: the .xls by its absolute path" grep -qx "$tmp/o.xls" "$tmp/soffice.log"
check "--open: the workbook through xdg-open" [ "$(cat "$tmp/xdg-open.log")" = "$tmp/o.xlsx" ]
stand_in xdg-mime 'echo other-spreadsheet.desktop'
stand_in xdg-open 'exit 4'
PATH="$bin:/usr/bin:/bin" timeout 20 "$scan" "$images" --export "$tmp/o" --force --open >/dev/null 2>"$tmp/err"
check "failed opener: a warning, exit status 0" [ $? -eq 0 ]
check "failed opener: said on stderr" grep -q "cannot open $tmp/o.xls: xdg-open failed with exit status 4" "$tmp/err"
# Gnumeric, which cannot be told the text file's encoding, is given a workbook copy.
stand_in xdg-mime 'echo gnumeric.desktop'
stand_in gnumeric 'exit 4'
mkdir "$tmp/run"
XDG_RUNTIME_DIR="$tmp/run" PATH="$bin:/usr/bin:/bin" timeout 20 "$scan" "$images" --export "$tmp/o" --force --open \
  >/dev/null 2>"$tmp/err"
check "Gnumeric's opener failed: a warning, exit status 0" [ $? -eq 0 ]
check "Gnumeric's opener failed: said on stderr" grep -q "cannot open $tmp/o.xls: gnumeric failed with exit status 4" "$tmp/err"
check "Gnumeric given the converted copy" [ "$(cat "$tmp/gnumeric.log")" = "$(echo "$tmp"/run/torvane-*/o（转换的副本）.xlsx)" ]
# The whole open step is bounded as documented: a query that hangs and openers
# that never end cost two seconds in all, not two for each.
stand_in xdg-mime 'sleep 30'
stand_in xdg-open 'sleep 30'
stand_in soffice 'sleep 30'
# Measured against the same run without --open, so that a slow machine (a
# sanitizer build, a loaded one) does not count against it; the margin is for
# starting and ending the stand-ins there (3.7 s seen under ThreadSanitizer on
# two busy cores). Two seconds for each of the three would add six.
start=$(date +%s%N)
PATH="$bin:/usr/bin:/bin" timeout 20 "$scan" "$images" --export "$tmp/o" --xlsx "$tmp/o" --force >/dev/null 2>"$tmp/err"
without_ms=$(( ($(date +%s%N) - start) / 1000000 ))
start=$(date +%s%N)
PATH="$bin:/usr/bin:/bin" timeout 20 "$scan" "$images" --export "$tmp/o" --xlsx "$tmp/o" --force --open >/dev/null 2>"$tmp/err"
check "hung desktop: exit 0" [ $? -eq 0 ]
open_ms=$(( ($(date +%s%N) - start) / 1000000 - without_ms ))
check "hung desktop: the open step within its two seconds ($open_ms ms)" [ "$open_ms" -lt 5500 ]
rm "$bin/xdg-open"
timeout 20 env PATH="$bin" "$scan" "$images" --xlsx "$tmp/o" --force --open >/dev/null 2>"$tmp/err"
check "missing opener: a warning, exit status 0" [ $? -eq 0 ]
check "missing opener: said on stderr" grep -q "cannot run xdg-open" "$tmp/err"

# Another user's link in a shared folder (sticky, writable by all) is not followed
# to the file it names; the kernel's own rule, which holds for root too.
if [ "$(id -u)" -eq 0 ]; then
  mkdir -p "$tmp/shared" "$tmp/victim"
  chmod 1777 "$tmp/shared"
  echo secret >"$tmp/victim/passwd"
  ln -s ../victim/passwd "$tmp/shared/report.xls"
  chown -h 65534:65534 "$tmp/shared/report.xls"
  "$scan" "$images" --export "$tmp/shared/report" --force >/dev/null 2>"$tmp/err"
  check "another's link in a shared folder: exit 1" [ $? -eq 1 ]
  check "another's link in a shared folder: file kept" [ "$(cat "$tmp/victim/passwd")" = secret ]
  check "another's link in a shared folder: says why" grep -q 'report.xls is a link made by another user' "$tmp/err"
  chown -h 0:0 "$tmp/shared/report.xls"
  "$scan" "$images" --export "$tmp/shared/report" --force >/dev/null 2>"$tmp/err"
  check "one's own link there: followed" [ "$(head -c 2 "$tmp/victim/passwd" | od -An -tx1 | tr -d ' ')" = cbf9 ]
else
  echo "skipped: a link owned by another user (needs root)"
fi

# Bad input: a message and exit status 2.
for args in "/nonexistent/folder" "$images/app32.exe" "--bogus" "--force $images" "a b" "--jobs 0" \
  "--jobs x" "--xlsx" "--format" "--format xml $images" "--expect 16 $images" "--expect" \
  "--one-file-system $images" "--patience 0 $images" "--patience -1 $images" "--patience x $images" \
  "--patience 5s $images" "--patience"; do
  # shellcheck disable=SC2086
  "$scan" $args >/dev/null 2>"$tmp/err"
  check "bad input: $args" [ $? -eq 2 ]
  check "bad input says so: $args" grep -q '^torvane-scan: ' "$tmp/err"
done

"$scan" --patience 0.5 "$images" >/dev/null 2>"$tmp/err"
check "a patience in fractions of a second is taken" [ $? -eq 0 ]

# Output errors are failures, never a quiet exit 0.
"$scan" "$images" >/dev/full 2>"$tmp/err"
check "full disk exits 1" [ $? -eq 1 ]
check "full disk says so" grep -q 'cannot write the output' "$tmp/err"
"$scan" "$images" >&- 2>"$tmp/err"
check "closed output exits 1" [ $? -eq 1 ]

# On a terminal a name cannot send control sequences; piped output keeps its bytes.
mkdir "$tmp/esc"
cp "$images/app32.exe" "$tmp/esc/$(printf 'evil\033]0;owned\007\302\233.exe')"
script -qec "'$scan' '$tmp/esc'" /dev/null >"$tmp/out" </dev/null
check "terminal: controls shown as ?" grep -q 'evil?]0;owned??\.exe' "$tmp/out"
check "terminal: no escape byte" [ "$(grep -c "$(printf '\033')" "$tmp/out")" -eq 0 ]
"$scan" "$tmp/esc" >"$tmp/out"
check "pipe: bytes kept" grep -q "$(printf 'evil\033]0;owned\007')" "$tmp/out"
# On a terminal the fields keep their tabs, and the progress count is wiped
# before the next row is written (it shares the terminal with the rows).
mkdir "$tmp/three"
for f in a b c; do cp "$images/app32.exe" "$tmp/three/$f.dll"; done
script -qec "'$scan' '$tmp/three'" /dev/null >"$tmp/out" </dev/null
check "terminal: tabs stay tabs" grep -q "$(printf '^b.dll\t32位\t3.2.100.111\t')" <(sed 's/^.*\x1b\[K//' "$tmp/out")
check "terminal: progress wiped before a row" python3 -c '
import sys
out = open(sys.argv[1], "rb").read()
sys.exit(0 if b"\r1/3\r\x1b[Kb.dll" in out and b"1/3b" not in out else 1)' "$tmp/out"
# Messages name what the user gave, filtered like the walk's warnings.
"$scan" "$(printf '/nonexistent/\033]0;owned\007')" >/dev/null 2>"$tmp/err"
check "top-level error: exit 2" [ $? -eq 2 ]
check "top-level error: no escape byte" [ "$(grep -c "$(printf '\033')" "$tmp/err")" -eq 0 ]
check "top-level error: controls as ?" grep -q '/nonexistent/?]0;owned?: No such file' "$tmp/err"

# A file that cannot be read keeps its row, with one warning line.
mkdir "$tmp/locked"
chmod 755 "$tmp" "$tmp/locked"
cp "$images/app32.exe" "$tmp/locked/closed.exe"
cp "$images/app32.exe" "$tmp/locked/open.exe"
chmod 000 "$tmp/locked/closed.exe"
as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
"${as_user[@]}" "$scan" "$tmp/locked" >"$tmp/out" 2>"$tmp/err"
check "unreadable: still exit 0" [ $? -eq 0 ]
check "unreadable: row kept" grep -q "$(printf '^closed.exe\t未知\t')" "$tmp/out"
check "unreadable: one warning" [ "$(grep -c '^torvane-scan: closed.exe: cannot open: ' "$tmp/err")" -eq 1 ]

# Rows are printed as they are committed, and Ctrl-C keeps an earlier export.
mkdir "$tmp/many"
python3 -c '
import os, sys
for i in range(40000):
    os.link(sys.argv[1], os.path.join(sys.argv[2], "f%05d.exe" % i))' "$images/app32.exe" "$tmp/many"
echo earlier >"$tmp/kept.xls"
mkfifo "$tmp/rows"
"$scan" --jobs 1 "$tmp/many" --export "$tmp/kept.xls" --force >"$tmp/rows" 2>"$tmp/err" &
scanner=$!
{
  read -r header
  read -r first
  running=no
  # Still scanning, not merely waiting to be reaped.
  [ "$(awk '{print $3}' "/proc/$scanner/stat" 2>/dev/null)" = Z ] || running=yes
  kill -INT "$scanner"
  cat >"$tmp/out"
} <"$tmp/rows"
wait "$scanner"
status=$?
check "streaming: first row before the end" [ "$running" = yes ]
check "streaming: rows in order" [ "${first%%$'\t'*}" = f00000.exe ]
check "stopped: exit 130" [ "$status" -eq 130 ]
check "stopped: fewer rows" [ "$(wc -l <"$tmp/out")" -lt 39999 ]
check "stopped: export kept" [ "$(cat "$tmp/kept.xls")" = earlier ]
check "stopped: says so" grep -q "no export was written" "$tmp/err"

# A stop while the exports are written still wins: exit 130, earlier files kept,
# nothing new. The rows all came, so the scan is over; the workbook of 40,000
# rows takes a second or two to build.
echo earlier >"$tmp/kept.xlsx"
mkfifo "$tmp/rows3"
"$scan" "$tmp/many" --export "$tmp/new-text" --xlsx "$tmp/kept.xlsx" --force >"$tmp/rows3" 2>"$tmp/err" &
scanner=$!
{
  head -n 40001 >/dev/null
  kill -INT "$scanner"
  cat >/dev/null
} <"$tmp/rows3"
wait "$scanner"
status=$?
check "stopped while exporting: exit 130" [ "$status" -eq 130 ]
check "stopped while exporting: earlier workbook kept" [ "$(cat "$tmp/kept.xlsx")" = earlier ]
check "stopped while exporting: no text file either" [ ! -e "$tmp/new-text.xls" ]

# Killed while the workbook is built, even by SIGKILL, nothing is left behind:
# the library's own temporary files have no names, nor does the export's.
mkdir "$tmp/scratch" "$tmp/out-folder"
echo earlier >"$tmp/out-folder/book.xlsx"
for sig in TERM KILL; do
  mkfifo "$tmp/rows-$sig"
  TMPDIR="$tmp/scratch" "$scan" "$tmp/many" --xlsx "$tmp/out-folder/book.xlsx" --force >"$tmp/rows-$sig" 2>/dev/null &
  scanner=$!
  {
    head -n 40001 >/dev/null
    # Into the build: once the workbook's unnamed file is open in its folder.
    for _ in $(seq 200); do
      ls -l "/proc/$scanner/fd" 2>/dev/null | grep -q "$tmp/out-folder" && break
      sleep 0.01
    done
    kill -"$sig" "$scanner"
    cat >/dev/null
  } <"$tmp/rows-$sig"
  { wait "$scanner"; } 2>/dev/null
  status=$?
  check "SIG$sig while building the workbook: stopped ($status)" [ "$status" -eq $((128 + $(kill -l "$sig"))) ]
  check "SIG$sig: nothing left in TMPDIR" [ -z "$(ls -A "$tmp/scratch")" ]
  check "SIG$sig: nothing beside the export" [ "$(ls -A "$tmp/out-folder")" = book.xlsx ]
  check "SIG$sig: the earlier workbook kept" [ "$(cat "$tmp/out-folder/book.xlsx")" = earlier ]
done

# Without --force, a file that appears at the export path during the scan stays.
mkfifo "$tmp/rows2"
"$scan" --jobs 1 "$tmp/many" --export "$tmp/late.xls" >"$tmp/rows2" 2>"$tmp/err" &
scanner=$!
{
  read -r header
  echo "came meanwhile" >"$tmp/late.xls"
  cat >/dev/null
} <"$tmp/rows2"
wait "$scanner"
check "appeared meanwhile: exit 1" [ $? -eq 1 ]
check "appeared meanwhile: kept" [ "$(cat "$tmp/late.xls")" = "came meanwhile" ]
check "appeared meanwhile: says --force" grep -q 'late.xls exists; add --force' "$tmp/err"

# --format csv and json read back by Python's own parsers: odd names whole, a name
# that is not UTF-8 recovered byte for byte, the raw values equal to the file's.
mkdir "$tmp/fmt"
for f in x86.dll x64.dll arm64.dll arm64_console.exe net_anycpu.exe chpe_x64.dll; do
  cp "$machines/$f" "$tmp/fmt/$f"
done
cp "$machines/x64.dll" "$tmp/fmt/$(printf 'a,"quoted"\nname.dll')"
cp "$machines/x64.dll" "$tmp/fmt/$(printf 'carriage\rreturn.dll')"
cp "$machines/x86.dll" "$tmp/fmt/$(printf 'latin\351.dll')"
echo text >"$tmp/fmt/readme.txt"
"$scan" --format csv --details --other --dll --exe "$tmp/fmt" >"$tmp/out.csv"
check "csv: exit 0" [ $? -eq 0 ]
"$scan" --format json --other --dll --exe "$tmp/fmt" >"$tmp/out.json"
check "json: exit 0" [ $? -eq 0 ]
"$scan" --details "$tmp/fmt" >"$tmp/out.tsv"
# Seven columns, six of details, 26 of the identity.
check "tsv --details: 39 fields" [ "$(awk -F'\t' 'NF != 39' "$tmp/out.tsv" | wc -l)" -eq 0 ]
check "formats parse back" python3 - "$tmp/fmt" "$tmp/out.csv" "$tmp/out.json" <<'PY'
import csv, datetime, json, os, sys
folder, csv_path, json_path = sys.argv[1:]
files = sorted(os.listdir(os.fsencode(folder)))
machines = {"x86.dll": ("x86", "yes", "x86 · PE32 · DLL"),
            "x64.dll": ("x64", "yes", "x64 · PE32+ · DLL"),
            "arm64.dll": ("arm64", "yes", "ARM64 · PE32+ · DLL"),
            "arm64_console.exe": ("arm64", "no", "ARM64 · PE32+ · 控制台"),
            "chpe_x64.dll": ("arm64ec", "yes", "ARM64EC · PE32+ · DLL"),
            "net_anycpu.exe": ("x86", "no", ".NET AnyCPU · 可在64位进程运行 · 控制台"),
            "readme.txt": ("", "", "")}
from expect import expect, done

with open(csv_path, encoding="utf-8", newline="") as f:
    rows = list(csv.reader(f))
expect("csv header", rows[0][:13], ["文件名", "类型", "版本", "创建时间", "修改时间", "长度", "属性",
                                    "machine", "format", "subsystem", "dotnet", "dll", "details"])
expect("csv rows", len(rows) - 1, len(files))
by_name = {r[0]: r for r in rows[1:]}
expect("csv field counts", {len(r) for r in rows}, {39})
expect("csv odd name whole", 'a,"quoted"\nname.dll' in by_name, True)
expect("csv carriage return quoted", "carriage\rreturn.dll" in by_name, True)
expect("csv not UTF-8 as U+FFFD", "latin\ufffd.dll" in by_name, True)
for name, (machine, dll, text) in machines.items():
    r = by_name[name]
    expect(f"csv {name}", (r[7], r[11], r[12]), (machine, dll, text))

with open(json_path, encoding="utf-8") as f:
    objects = [json.loads(line) for line in f]
expect("json objects", len(objects), len(files))
names = set()
for o in objects:
    raw = bytes.fromhex(o["name_hex"]) if "name_hex" in o else o["name"].encode()
    if "name_hex" in o:
        expect(f"json name_hex in lowercase {raw}", o["name_hex"], raw.hex())
    names.add(raw)
    st = os.stat(os.path.join(os.fsencode(folder), raw))
    expect(f"json size {raw}", o["size"], st.st_size)
    expect(f"json seconds {raw}", o["modified_seconds"], int(st.st_mtime))
    when = datetime.datetime.fromisoformat(o["modified"])
    expect(f"json ISO {raw}", (int(when.timestamp()), when.utcoffset()),
           (int(st.st_mtime), datetime.timedelta(hours=8)))
    name = raw.decode(errors="replace")
    if name in machines:
        machine, dll, text = machines[name]
        expect(f"json {name}", (o["machine"], o["dll"], o["details"]),
               (machine or None, {"yes": True, "no": False, "": None}[dll], text or None))
expect("json names byte for byte", names, set(files))
kinds = {o["name"]: o["kind"] for o in objects}
expect("json kinds", (kinds["x86.dll"], kinds["x64.dll"], kinds["readme.txt"]), ("32", "64", None))
dotnet = {o["name"]: o["dotnet"] for o in objects}
expect("json .NET", (dotnet["net_anycpu.exe"], dotnet["x64.dll"]), ("anycpu", None))
done()
PY

# --safe-csv: a field a spreadsheet would take for a formula gets an apostrophe;
# without it csv keeps every field as it is.
mkdir "$tmp/formula"
for n in '=1+1' '+2' '-3' '@SUM(1,2)' "'quoted" 'plain' 'mid=dle'; do echo >"$tmp/formula/$n"; done
"$scan" --other --format csv "$tmp/formula" >"$tmp/plain.csv"
"$scan" --other --format csv --safe-csv "$tmp/formula" >"$tmp/safe.csv"
check "--safe-csv: apostrophes only where a spreadsheet would see a formula" python3 - "$tmp/plain.csv" "$tmp/safe.csv" <<'PY'
import csv, sys
def names(path):
    with open(path, encoding="utf-8", newline="") as f:
        return [r[0] for r in list(csv.reader(f))[1:]]
plain, safe = names(sys.argv[1]), names(sys.argv[2])
want = {"=1+1": "'=1+1", "+2": "'+2", "-3": "'-3", "@SUM(1,2)": "'@SUM(1,2)",
        "'quoted": "''quoted", "plain": "plain", "mid=dle": "mid=dle"}
sys.exit(0 if sorted(plain) == sorted(want) and sorted(safe) == sorted(want.values()) else 1)
PY
"$scan" --safe-csv "$tmp/formula" >/dev/null 2>"$tmp/err"
check "--safe-csv without csv: exit 2" [ $? -eq 2 ]

# --recursive: the start's files, then each subfolder in name order, depth first;
# links to folders (a loop among them) are not followed, hidden folders are left
# out, an unreadable subfolder is one warning.
tree="$tmp/tree"
mkdir -p "$tree/B/deeper" "$tree/a2" "$tree/.hidden" "$tree/locked"
cp "$images/lib64.dll" "$tree/a.dll"
cp "$images/app32.exe" "$tree/B/b.exe"
cp "$images/lib64.dll" "$tree/B/deeper/c.dll"
cp "$images/lib64.dll" "$tree/a2/x.dll"
cp "$images/lib64.dll" "$tree/.hidden/h.dll"
cp "$images/lib64.dll" "$tree/locked/z.dll"
ln -s . "$tree/loop"
ln -s .. "$tree/B/up"
ln -s B "$tree/B_again"
mkdir "$tmp/elsewhere"
cp "$images/lib64.dll" "$tmp/elsewhere/far.dll"
ln -s "$tmp/elsewhere" "$tree/outside"
chmod -R a+rX "$tree" "$tmp/elsewhere"
chmod 000 "$tree/locked"
"${as_user[@]}" timeout 20 "$scan" --recursive "$tree" >"$tmp/out" 2>"$tmp/err"
check "recursive: exit 0" [ $? -eq 0 ]
check "recursive: order" [ "$(tail -n +2 "$tmp/out" | cut -f1 | tr '\n' ' ')" = "a.dll a2/x.dll B/b.exe B/deeper/c.dll " ]
check "recursive: one warning" [ "$(cat "$tmp/err")" = "torvane-scan: locked: Permission denied" ]
check "recursive: kinds read through the subfolders" grep -q "$(printf '^B/b.exe\t32位\t3.2.100.111\t')" "$tmp/out"
# --expect does not pass what it could not see: the unreadable folder may hold
# the one file that does not match.
"${as_user[@]}" timeout 20 "$scan" --recursive --expect 64 "$tree" >/dev/null 2>"$tmp/err"
status=$?
if [ ${#as_user[@]} -gt 0 ] || [ "$(id -u)" -ne 0 ]; then
  check "--expect with a folder left unread: exit 3" [ "$status" -eq 3 ]
  check "--expect with a folder left unread: says so" grep -q '^torvane-scan: --expect 64: 1 folder or part of the tree not listed; not passed$' "$tmp/err"
fi
# Nor does the load check pass what it could not see.
"${as_user[@]}" timeout 20 "$scan" --recursive --check-deps "$tree" >/dev/null 2>"$tmp/err"
status=$?
if [ ${#as_user[@]} -gt 0 ] || [ "$(id -u)" -ne 0 ]; then
  check "--check-deps with a folder left unread: exit 3" [ "$status" -eq 3 ]
  check "--check-deps with a folder left unread: says so" grep -qx 'torvane-scan: --check-deps: 1 folder or part of the tree not listed; not passed' "$tmp/err"
fi
# Nor with descriptors running out on the way down.
mkdir "$tmp/nest"
d="$tmp/nest"
for i in $(seq 1 30); do d="$d/n$i"; mkdir "$d"; cp "$images/lib64.dll" "$d/x.dll"; done
# A few descriptors beyond those the test runner hands down: enough to start,
# too few for the 30 levels.
open_now=$(ls /proc/$$/fd | wc -l)
(ulimit -n $((open_now + 10)); "$scan" --recursive --expect 64 "$tmp/nest" >/dev/null 2>"$tmp/err")
status=$?
# UndefinedBehaviorSanitizer's vptr check tells readable memory by writing it to
# a pipe, which it cannot make with every descriptor taken: then any object
# looks broken to it ("invalid vptr", or "does not point to an object of type"
# naming the very type it is), and the sanitized build stops. The plain build
# checks this.
if [ "${TORVANE_SANITIZED:-0}" = 1 ] && grep -qE 'object has invalid vptr|does not point to an object of type' "$tmp/err"; then
  echo "skipped under the sanitizers: --expect with descriptors run out: exit 3"
else
  check "--expect with descriptors run out: exit 3" [ "$status" -eq 3 ]
fi
check "--expect with descriptors run out: warned" grep -q 'Too many open files' "$tmp/err"
"$scan" --recursive --expect 64 "$tmp/nest" >/dev/null 2>&1
check "--expect over the whole nest: exit 0" [ $? -eq 0 ]
chmod 755 "$tree/locked"
"$scan" --recursive "$tree" --export "$tmp/tree.xls" --force >/dev/null 2>&1
check "recursive: export has the subfolders' rows" grep -q 'B/deeper/c.dll' "$tmp/tree.xls"
# A folder reached twice through a bind mount is listed once; --one-file-system
# leaves out a mounted file system. Both need a private mount namespace.
mkdir "$tree/B/mirror" "$tree/mnt"
if unshare -m true 2>/dev/null; then
  unshare -m sh -c "mount --bind '$tree/a2' '$tree/B/mirror' && mount -t tmpfs none '$tree/mnt' &&
    cp '$images/lib64.dll' '$tree/mnt/m.dll' &&
    '$scan' --recursive '$tree' >'$tmp/out' && '$scan' --recursive --one-file-system '$tree' >'$tmp/out2'"
  check "bind mount: listed once" [ "$(tail -n +2 "$tmp/out" | cut -f1 | tr '\n' ' ')" = "a.dll a2/x.dll B/b.exe B/deeper/c.dll locked/z.dll mnt/m.dll " ]
  check "one file system" [ "$(tail -n +2 "$tmp/out2" | cut -f1 | tr '\n' ' ')" = "a.dll a2/x.dll B/b.exe B/deeper/c.dll locked/z.dll " ]
else
  echo "skipped: bind mount and --one-file-system (no mount namespace)"
fi

# --expect: 3 and one line per offending file; .NET AnyCPU passes 32 and 64 alike.
mkdir "$tmp/expect"
cp "$machines/x64.dll" "$machines/x64_console.exe" "$machines/net_anycpu.exe" "$tmp/expect/"
echo text >"$tmp/expect/notes.txt"
for want_status in "x64 0" "64 0" "32 3" "x86 3" "arm64 3"; do
  set -- $want_status
  "$scan" --other --exe --dll --expect "$1" "$tmp/expect" >/dev/null 2>"$tmp/err"
  check "--expect $1: status" [ $? -eq "$2" ]
done
"$scan" --expect arm64 "$tmp/expect" >/dev/null 2>"$tmp/err"
check "--expect arm64: one line per offender" [ "$(wc -l <"$tmp/err")" -eq 2 ]
check "--expect arm64: names the file" grep -q '^torvane-scan: x64_console.exe: 64位 (x64 · PE32+ · 控制台), not arm64$' "$tmp/err"
"$scan" --expect 64 "$machines" --xlsx "$tmp/expect.xlsx" >/dev/null 2>"$tmp/err"
check "--expect with an export: status 3" [ $? -eq 3 ]
check "--expect with an export: written" [ -f "$tmp/expect.xlsx" ]
check "workbook: details column" python3 - "$tmp/expect.xlsx" <<'PY'
import sys, zipfile
xml = zipfile.ZipFile(sys.argv[1]).read("xl/worksheets/sheet1.xml").decode()
sys.exit(0 if "详细信息" in xml and "ARM64X · PE32+ · DLL" in xml else 1)
PY

# The load check. A folder per case, the images under the names importers ask for.
case_folder() {  # folder, then name=part pairs
  local folder=$tmp/deps/$1
  shift
  mkdir -p "$folder"
  for pair in "$@"; do
    mkdir -p "$(dirname "$folder/${pair%%=*}")"
    cp "$deps/${pair#*=}" "$folder/${pair%%=*}"
  done
}
case_folder cpp cpp.exe=x64_cpp.exe libstdc++-6.dll=x86_libstdc++-6.dll libgcc_s_dw2-1.dll=x86_libgcc_s_dw2-1.dll
"$scan" "$tmp/deps/cpp" >"$tmp/plain"
check "no check: the 属性 column stays empty" [ "$(cut -f7 "$tmp/plain" | tail -n +2 | tr -d '\n')" = "" ]
"$scan" --deps "$tmp/deps/cpp" >"$tmp/out" 2>"$tmp/err"
check "--deps: exit 0 despite problems" [ $? -eq 0 ]
check "--deps: quiet" [ ! -s "$tmp/err" ]
check "--deps: 属性 of the program" grep -qx "$(printf 'cpp.exe\t64位\t.*\t缺少 libgcc_s_seh-1.dll；libstdc++-6.dll 是32位 x86，应为 x64')" "$tmp/out"
check "--deps: the 32-bit runtime loads in its own kind of process" \
  grep -q "$(printf '^libstdc++-6.dll\t32位\t.*\t$')" "$tmp/out"
check "--deps: other columns as without" [ "$(cut -f1-6 "$tmp/out")" = "$(cut -f1-6 "$tmp/plain")" ]
"$scan" --check-deps "$tmp/deps/cpp" >/dev/null 2>"$tmp/err"
check "--check-deps: status 3" [ $? -eq 3 ]
check "--check-deps: one line per problem" [ "$(wc -l <"$tmp/err")" -eq 2 ]
check "--check-deps: both machines named" grep -qx 'torvane-scan: cpp.exe: libstdc++-6.dll is 32-bit x86, not x64' "$tmp/err"
check "--check-deps: missing library" grep -qx 'torvane-scan: cpp.exe: libgcc_s_seh-1.dll missing' "$tmp/err"

case_folder good cpp.exe=x64_cpp.exe libstdc++-6.dll=x64_libstdc++-6.dll libgcc_s_seh-1.dll=x64_libgcc_s_seh-1.dll \
  chain.exe=x64_chain.exe chain_a.dll=x64_chain_a.dll chain_b.dll=x64_chain_b.dll delay.exe=x64_delay.exe \
  util.dll=x64_util.dll apiset.exe=x64_apiset.exe
"$scan" --check-deps "$tmp/deps/good" >/dev/null 2>"$tmp/err"
check "--check-deps: a folder that loads: 0" [ $? -eq 0 ]
check "--check-deps: a folder that loads: quiet" [ ! -s "$tmp/err" ]
"$scan" --check-deps --expect x86 "$tmp/deps/good" >/dev/null 2>"$tmp/err"
check "--check-deps with --expect: status 3" [ $? -eq 3 ]

case_folder chain chain.exe=x64_chain.exe chain_a.dll=x64_chain_a.dll
"$scan" --check-deps "$tmp/deps/chain" >/dev/null 2>"$tmp/err"
check "chain: needed by" grep -qx 'torvane-scan: chain.exe: chain_b.dll missing, needed by chain_a.dll' "$tmp/err"

# --search in order, and where the import resolved in json and csv.
case_folder search app/app.exe=x64_app.exe x86/util.dll=x86_util.dll x64/util.dll=x64_util.dll
"$scan" --check-deps --search "$tmp/deps/search/x64" --search "$tmp/deps/search/x86" "$tmp/deps/search/app" >/dev/null
check "--search: found in the first folder" [ $? -eq 0 ]
"$scan" --check-deps --search "$tmp/deps/search/x86" --search "$tmp/deps/search/x64" "$tmp/deps/search/app" >/dev/null 2>&1
check "--search: the first folder that has it decides" [ $? -eq 3 ]
"$scan" --deps --format json --search "$tmp/deps/search/x86" "$tmp/deps/search/app" >"$tmp/out.json"
"$scan" --deps --format csv --search "$tmp/deps/search/x86" "$tmp/deps/search/app" >"$tmp/out.csv"
check "--deps: json and csv carry the imports and problems" python3 - "$tmp/out.json" "$tmp/out.csv" "$tmp/deps/search/x86/util.dll" <<'PY'
import csv, json, sys
o = json.loads(open(sys.argv[1], encoding="utf-8").readline())
util = [i for i in o["imports"] if i["name"] == "util.dll"][0]
assert (util["found"], util["path"], util["machine"], util["functions"]) == ("search-folder", sys.argv[3], "x86", 2), util
assert [i["found"] for i in o["imports"] if i["name"] != "util.dll"] == ["known-dll", "known-dll"], o["imports"]
p = o["load_problems"][0]
assert (p["kind"], p["library"], p["failure"], p["message"]) == ("wrong-machine", "util.dll", True, "util.dll is 32-bit x86, not x64"), p
rows = list(csv.reader(open(sys.argv[2], encoding="utf-8", newline="")))
assert rows[0][-3:] == ["属性", "imports", "load_problems"], rows[0]
assert rows[1][6] == "util.dll 是32位 x86，应为 x64", rows[1]
assert "util.dll (search-folder, " + sys.argv[3] + ", x86)" in rows[1][7], rows[1][7]
assert rows[1][8] == "util.dll is 32-bit x86, not x64", rows[1][8]
PY
"$scan" --deps --details "$tmp/deps/search/app" >"$tmp/out"
# In the file's order of import descriptors, which differs between linker versions.
check "--deps --details: the imports column" python3 -c '
import sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
want = ["KERNEL32.dll：系统（已知 DLL）", "msvcrt.dll：系统（已知 DLL）", "util.dll：缺少"]
assert any(sorted(line.split("\t")[-1].split("; ")) == want for line in lines), lines' "$tmp/out"

# A prefix-shaped tree: system32 above the scanned folder holds the library.
case_folder prefix drive_c/windows/system32/sysonly.dll=x64_sysonly.dll "drive_c/Program Files/app/sys.exe=x64_sys.exe"
"$scan" --check-deps "$tmp/deps/prefix/drive_c/Program Files/app" >/dev/null 2>"$tmp/err"
check "prefix: the system folder found above" [ $? -eq 0 ]
case_folder bare sys.exe=x64_sys.exe
"$scan" --check-deps --system "$tmp/deps/prefix/drive_c/windows" "$tmp/deps/bare" >/dev/null 2>"$tmp/err"
check "--system: the system folder given" [ $? -eq 0 ]
"$scan" --check-deps "$tmp/deps/bare" >/dev/null 2>"$tmp/err"
check "no system folder: missing" grep -qx 'torvane-scan: sys.exe: sysonly.dll missing' "$tmp/err"

# --recursive: each image against its own folder.
case_folder tree a/app.exe=x64_app.exe a/util.dll=x64_util.dll b/app.exe=x64_app.exe
"$scan" --recursive --check-deps "$tmp/deps/tree" >/dev/null 2>"$tmp/err"
check "--recursive: only the image whose folder lacks the library" [ "$(cat "$tmp/err")" = 'torvane-scan: b/app.exe: util.dll missing' ]

# The export carries the 属性 column; without the check it is what it was.
"$scan" --deps --export "$tmp/deps.xls" "$tmp/deps/chain" >/dev/null
check "--deps --export: 属性 in the file" sh -c "iconv -f GB18030 -t UTF-8 '$tmp/deps.xls' | grep -q '缺少 chain_b.dll（chain_a.dll 需要）'"
"$scan" --deps --xlsx "$tmp/deps.xlsx" "$tmp/deps/chain" >/dev/null
check "--deps --xlsx: 属性 in the workbook" python3 - "$tmp/deps.xlsx" <<'PY'
import sys, zipfile
book = zipfile.ZipFile(sys.argv[1])
assert any("缺少 chain_b.dll（chain_a.dll 需要）" in book.read(n).decode("utf-8") for n in book.namelist() if n.endswith(".xml"))
PY
"$scan" --export "$tmp/plain.xls" "$tmp/deps/chain" >/dev/null
check "no check: the export's 属性 empty" sh -c "! iconv -f GB18030 -t UTF-8 '$tmp/plain.xls' | grep -q '缺少'"

for args in "--search $tmp/deps" "--system $tmp/deps" "--deps --search /nonexistent $tmp/deps" \
  "--deps --system $images/app32.exe $tmp/deps" "--deps --search"; do
  # shellcheck disable=SC2086
  "$scan" $args >/dev/null 2>"$tmp/err"
  check "bad check input: $args" [ $? -eq 2 ]
done

# The identity: version texts and protections under the common schema's names in
# json, read back by sqlite3 from --format sqlite, and gated by --require.
mkdir "$tmp/ident"
for f in texts.dll x64_cfg.dll x64_default.exe x64_plain.exe x86_safeseh.exe; do
  cp "$hardening/$f" "$tmp/ident/$f"
done
cp "$hardening/texts.dll" "$tmp/ident/renamed.dll"
"$scan" --format json "$tmp/ident" >"$tmp/ident.json"
check "identity json: exit 0" [ $? -eq 0 ]
check "identity json: the common schema's names" python3 - "$tmp/ident" "$tmp/ident.json" <<'PY'
import json, os, sys
folder, path = sys.argv[1:]
rows = {o["name"]: o for o in map(json.loads, open(path, encoding="utf-8"))}
from expect import expect, done
t = rows["texts.dll"]
expect("pe", {k: t["file"]["pe"][k] for k in ("company", "description", "product", "original_file_name")},
       {"company": "托文工作室", "description": "Texts test library", "product": "Torvane 🚀 suite",
        "original_file_name": "Texts.DLL"})
expect("own names", (t["product_version"], t["internal_name"], t["legal_copyright"], t["renamed"]),
       ("1.2-beta", "texts", "© 2026 Test", False))
expect("renamed", rows["renamed.dll"]["renamed"], True)
expect("file", (t["file"]["name"], t["file"]["path"], t["file"]["size"], t["file"]["pe"]["architecture"]),
       ("texts.dll", os.path.join(os.path.realpath(folder), "texts.dll"), os.path.getsize(os.path.join(folder, "texts.dll")), "x64"))
expect("unsigned", (t["file"]["code_signature"]["exists"], t["file"]["code_signature"]["status"]), (False, None))
expect("protections", {n: rows[n]["protections"] for n in ("x64_cfg.dll", "x64_default.exe", "x64_plain.exe")},
       {"x64_cfg.dll": "aslr,heva,nx,cfg", "x64_default.exe": "aslr,heva,nx", "x64_plain.exe": ""})
expect("safeseh", (rows["x86_safeseh.exe"]["safeseh"], rows["x64_cfg.dll"]["safeseh"]), ("table", None))
done()
PY

"$scan" --format sqlite "$tmp/ident.db" "$tmp/ident" >"$tmp/out" 2>"$tmp/err"
check "sqlite: exit 0, nothing printed" [ $? -eq 0 -a ! -s "$tmp/out" -a ! -s "$tmp/err" ]
check "sqlite: read back by sqlite3" [ "$(sqlite3 "$tmp/ident.db" \
  "select company, original_name, renamed from files where path = '$(realpath "$tmp/ident")/renamed.dll'; select count(*) from files where protections like '%cfg%';")" \
  = "$(printf '托文工作室|Texts.DLL|1\n1')" ]
# Yes/no fields are integers a query can test as such; texts are texts.
check "sqlite: typed columns" [ "$(sqlite3 "$tmp/ident.db" \
  "select distinct typeof(renamed), typeof(reproducible), typeof(signed), typeof(company) from files where name = 'texts.dll'")" \
  = 'integer|integer|integer|text' ]
"$scan" --format sqlite "$tmp/ident.db" "$tmp/ident" 2>"$tmp/err"
check "sqlite: an existing file is not replaced without --force" [ $? -eq 2 ]
"$scan" --format sqlite "$tmp/ident.db" --force --exe "$tmp/ident"
check "sqlite: replaced with --force" [ "$(sqlite3 "$tmp/ident.db" 'select count(*) from files')" = 3 ]

"$scan" --require aslr,heva,nx,cfg "$tmp/ident" >/dev/null 2>"$tmp/err"
check "--require: exit 3" [ $? -eq 3 ]
check "--require: a line per file that lacks one, naming what it lacks" [ "$(grep -c lacks "$tmp/err")" -eq 5 ] \
  && check "--require: all it lacks" grep -qx 'torvane-scan: x64_plain.exe: lacks aslr, heva, nx, cfg' "$tmp/err" \
  && check "--require: a file with all of them is not named" [ -z "$(grep x64_cfg.dll "$tmp/err")" ]
"$scan" --require aslr,nx "$tmp/ident" >/dev/null 2>"$tmp/err"
check "--require aslr,nx: only the plain image" [ "$(grep lacks "$tmp/err")" = 'torvane-scan: x64_plain.exe: lacks aslr, nx' ]
"$scan" --require heva --exe "$tmp/ident" >/dev/null 2>"$tmp/err"
check "--require heva: a 32-bit image has no room for it to lack" [ "$(grep lacks "$tmp/err")" = 'torvane-scan: x64_plain.exe: lacks heva' ]
"$scan" --require signed --dll "$tmp/ident" >/dev/null 2>"$tmp/err"
check "--require signed: unsigned images fail it" [ $? -eq 3 -a "$(grep -c 'lacks signed' "$tmp/err")" -eq 3 ]
for args in "--require" "--require aslr,bogus" "--require ," "--format sqlite" "--trust" "--trust $tmp/none.pem"; do
  # shellcheck disable=SC2086
  "$scan" $args "$tmp/ident" >/dev/null 2>&1
  check "bad identity input: $args" [ $? -eq 2 ]
done

# Signatures: who signed, whether the bytes still match, whether --trust's CA
# vouches for the signer; --hash against sha256sum; --require signed.
mkdir "$tmp/sig"
cp "$signed/signed64.dll" "$signed/unsigned64.dll" "$tmp/sig/"
cp "$signed/signed64.dll" "$tmp/sig/tampered.dll"
# One byte of code changed: still signed, no longer what was signed.
python3 - "$tmp/sig/tampered.dll" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", data, 0x3C)[0]
sections = pe + 24 + struct.unpack_from("<H", data, pe + 20)[0]
raw = struct.unpack_from("<I", data, sections + 20)[0]  # the first section's bytes
data[raw + 16] ^= 0xFF
open(sys.argv[1], "wb").write(data)
PY
"$scan" --format json --hash --trust "$signed/ca.pem" "$tmp/sig" >"$tmp/sig.json"
check "signatures json: exit 0" [ $? -eq 0 ]
check "signatures json: signer, digest, trust, hashes" python3 - "$tmp/sig" "$tmp/sig.json" <<'PY'
import hashlib, json, os, sys
folder, path = sys.argv[1:]
rows = {o["name"]: o for o in map(json.loads, open(path, encoding="utf-8"))}
from expect import expect, done
def sig(name):
    c = rows[name]["file"]["code_signature"]
    return (c["exists"], c["subject_name"], c["valid"], c["trusted"], c["status"])
expect("signed", sig("signed64.dll"), (True, "Torvane Test Signer", True, True, "digest matches, signer trusted"))
expect("issuer", rows["signed64.dll"]["file"]["x509"]["issuer"]["common_name"], "Torvane Test CA")
expect("tampered", sig("tampered.dll"), (True, "Torvane Test Signer", False, True, "digest differs"))
expect("unsigned", sig("unsigned64.dll"), (False, None, None, None, None))
for name, row in rows.items():
    digest = hashlib.sha256(open(os.path.join(folder, name), "rb").read()).hexdigest()
    expect(f"sha256 {name}", row["file"]["hash"]["sha256"], digest)
expect("same authentihash signed and unsigned bytes differ", rows["signed64.dll"]["authentihash"] != rows["tampered.dll"]["authentihash"], True)
done()
PY
"$scan" --format csv --details --trust "$signed/other_ca.pem" "$tmp/sig" >"$tmp/sig.csv"
check "--trust another CA: the signer is not trusted, and says why" python3 - "$tmp/sig.csv" <<'PY'
import csv, sys
rows = {r["文件名"]: r for r in csv.DictReader(open(sys.argv[1], encoding="utf-8", newline=""))}
r = rows["signed64.dll"]
sys.exit(0 if r["signer_trusted"] == "no" and r["signature_status"].startswith("digest matches, signer not trusted: ") else 1)
PY
"$scan" --require signed --trust "$signed/ca.pem" "$tmp/sig" >/dev/null 2>"$tmp/err"
check "--require signed: exit 3" [ $? -eq 3 ]
check "--require signed: the changed and the unsigned image, not the intact one" \
  [ "$(grep lacks "$tmp/err" | sort)" = "$(printf 'torvane-scan: tampered.dll: lacks signed\ntorvane-scan: unsigned64.dll: lacks signed')" ]
rm "$tmp/sig/tampered.dll" "$tmp/sig/unsigned64.dll"
"$scan" --require signed,aslr,nx "$tmp/sig" >/dev/null 2>"$tmp/err"
check "--require signed: an intact signature passes" [ $? -eq 0 -a ! -s "$tmp/err" ]

# Mono's own assemblies, read by pefile as well: the version texts of the table
# the translation names and the protections' flags agree, file by file.
mono=/usr/lib/mono
if [ -d "$mono" ] && /usr/bin/python3 -c 'import pefile' 2>/dev/null; then
  "$scan" --recursive --format json "$mono" >"$tmp/mono.json"
  check "Mono's assemblies: as pefile reads them" /usr/bin/python3 - "$mono" "$tmp/mono.json" <<'PY'
import json, os, sys
import pefile
folder, path = sys.argv[1:]
ok, texts = True, 0
flags = {"aslr": 0x40, "heva": 0x20, "nx": 0x100, "cfg": 0x4000, "force_integrity": 0x80, "no_seh": 0x400}
for o in map(json.loads, open(path, encoding="utf-8")):
    pe = pefile.PE(os.path.join(folder, o["name"]), fast_load=True)
    dc = pe.OPTIONAL_HEADER.DllCharacteristics
    want = ",".join(n for n, bit in flags.items() if dc & bit)
    if o["protections"] != want:
        print(o["name"], "protections", o["protections"], "!=", want)
        ok = False
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    tables = [t for fi in getattr(pe, "FileInfo", []) for e in fi if e.Key == b"StringFileInfo"
              for t in e.StringTable]
    if not tables:
        continue
    strings = {k.decode(): v.decode() for k, v in tables[0].entries.items()}
    got = {"CompanyName": o["file"]["pe"]["company"], "FileDescription": o["file"]["pe"]["description"],
           "ProductName": o["file"]["pe"]["product"], "OriginalFilename": o["file"]["pe"]["original_file_name"],
           "ProductVersion": o["product_version"], "InternalName": o["internal_name"],
           "LegalCopyright": o["legal_copyright"]}
    for key, value in got.items():
        texts += 1
        if (strings.get(key) or None) != value:
            print(o["name"], key, repr(value), "!=", repr(strings.get(key)))
            ok = False
print(f"{texts} texts compared")
sys.exit(0 if ok and texts >= 70 else 1)
PY
fi

# OpenSSL, SQLite and the workbook writer are modules loaded when a run needs
# them: linked, they cost every start milliseconds. A copy of the program far
# from its modules still scans, and a run that needs one fails before the scan,
# saying which.
check "links no OpenSSL, SQLite or workbook writer" \
  bash -c '! readelf -d "$1" | grep -E "NEEDED.*(libcrypto|libssl|libsqlite3|libxlsxwriter)"' _ "$scan"
mkdir -p "$tmp/alone/a/b"
cp "$scan" "$tmp/alone/a/b/torvane-scan"
alone=$tmp/alone/a/b/torvane-scan
"$alone" "$images" >"$tmp/out" 2>"$tmp/err"
check "without modules: the table" [ $? -eq 0 -a "$(wc -l <"$tmp/out")" -eq 8 ]
for run in "--hash" "--format json" "--trust $signed/ca.pem" "--xlsx $tmp/alone/t.xlsx" "--format sqlite $tmp/alone/t.db"; do
  # shellcheck disable=SC2086
  "$alone" $run "$images" >"$tmp/out" 2>"$tmp/err"
  status=$?
  check "without modules: $run fails" [ $status -ne 0 -a ! -s "$tmp/out" ]
  check "without modules: $run names the module" grep -q "cannot find torvane-[a-z]*\.so in $tmp/alone/a/b/" "$tmp/err"
done
# The build's module folder, lib/torvane or lib/<triplet>/torvane, mirrored beside the copy.
crypto=$(find "$(dirname "$scan")/../lib" -name torvane-crypto.so | head -1)
below=${crypto#"$(dirname "$scan")/../"}
mkdir -p "$tmp/alone/a/$(dirname "$below")"
cp "$crypto" "$tmp/alone/a/$below"
"$alone" --xlsx "$tmp/alone/t.xlsx" "$images" >"$tmp/out" 2>"$tmp/err"
check "without the workbook module: --xlsx fails, saying so" [ $? -ne 0 -a ! -s "$tmp/out" ]
check "without the workbook module: names it" grep -q "cannot find torvane-xlsx\.so" "$tmp/err"
"$alone" --format sqlite "$tmp/alone/t.db" "$images" >"$tmp/out" 2>"$tmp/err"
check "without the database module: names it" grep -q "cannot find torvane-sqlite\.so" "$tmp/err"
"$alone" --hash --format json "$images" >"$tmp/out"
check "with the crypto module beside the copy: hashes" grep -q '"sha256":"[0-9a-f]\{64\}"' "$tmp/out"
check "without modules: no file written" [ ! -e "$tmp/alone/t.xlsx" -a ! -e "$tmp/alone/t.db" ]

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
