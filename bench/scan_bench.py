#!/usr/bin/env python3
"""The whole torvane-scan against the file-system floor, warm and cold, its
growth from 10,000 to 1,000,000 entries (with each export), and the memory of a
deep tree. Prints ratios measured in this one run.

Usage: scan_bench.py [--speed] BUILD_DIR SOURCE_FOLDER [WORK_DIR]
--speed stops after the warm and cold comparisons and the system call counts.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

args = [a for a in sys.argv[1:] if a != "--speed"]
speed_only = len(args) < len(sys.argv) - 1
build, source = args[0], args[1]
work = args[2] if len(args) > 2 else os.path.join(build, "corpus")
scan = os.path.join(build, "cli", "torvane-scan")
floor = os.path.join(build, "bench", "floor")
ROUNDS = 5


def images():
    return sorted(n for n in os.listdir(source) if n.lower().endswith((".dll", ".exe")))


def make_folder(name, fill):
    """Builds a folder once; later runs reuse it."""
    path = os.path.join(work, name)
    done = path + ".done"
    if not os.path.exists(done):
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        fill(path)
        open(done, "w").close()
    return path


def timed(argv):
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def peak(argv):
    """Seconds and peak resident kilobytes of one run."""
    out = subprocess.run(["/usr/bin/time", "-f", "%e %M"] + argv, check=True,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True).stderr
    seconds, kib = out.strip().splitlines()[-1].split()
    return float(seconds), int(kib)


def medians(commands, drop=None, rounds=ROUNDS):
    """Median seconds of each command, the commands taking turns in every round
    so that a change in the machine's load falls on all of them alike."""
    times = {name: [] for name in commands}
    timed(next(iter(commands.values())))  # warms the cache, and the program itself
    for _ in range(rounds):
        for name, argv in commands.items():
            if drop:
                drop()
            times[name].append(timed(argv))
    return {name: statistics.median(values) for name, values in times.items()}


def syscalls(argv):
    """System calls by name over one run, threads included (strace -c -f)."""
    out = os.path.join(work, "strace.txt")
    subprocess.run(["strace", "-c", "-f", "-o", out] + argv, check=True, stdout=subprocess.DEVNULL)
    calls = {}
    with open(out) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[3].isdigit():
                calls[fields[-1]] = int(fields[3])
    os.remove(out)
    return calls


def load():
    return f"load {os.getloadavg()[0]:.2f}"


os.makedirs(work, exist_ok=True)
names = images()
print(f"machine: {os.cpu_count()} cores, {load()}")

# Warm: the corpus ten times over, as hard links.
warm = make_folder("warm", lambda p: [os.link(os.path.join(source, n), os.path.join(p, f"{i}-{n}"))
                                      for i in range(10) for n in names])
files = len(os.listdir(warm))
# A warm round takes a quarter of a second: enough of them that a virtual
# machine's neighbours weigh on the median little.
t = medians({"floor": [floor, warm], "scan": [scan, warm], "jobs 1": [scan, "--jobs", "1", warm]}, rounds=25)
print(f"warm: {files} files ({load()}), floor {t['floor'] * 1000:.0f} ms; "
      f"torvane-scan {t['scan'] * 1000:.0f} ms, ratio {t['scan'] / t['floor']:.2f} (goal: at most 1.0); "
      f"--jobs 1 {t['jobs 1'] * 1000:.0f} ms, ratio {t['jobs 1'] / t['floor']:.2f} (goal: at most 1.4)")

if shutil.which("strace"):
    per_file = []
    for label, argv in (("torvane-scan", [scan, warm]), ("--jobs 1", [scan, "--jobs", "1", warm])):
        calls = syscalls(argv)
        per_file.append(f"{label}: futex {calls.get('futex', 0) / files:.3f} per file (goal: at most 0.2), "
                        f"pread64 {calls.get('pread64', 0) / files:.2f}")
    floor_calls = syscalls([floor, warm])
    print("system calls, warm: " + "; ".join(per_file) +
          f"; the floor: read {floor_calls.get('read', 0) / files:.2f} per file")
else:
    print("system calls: skipped (no strace)")

# Cold: distinct files (a hard link shares its pages), the small images copied
# until there are 5,000.
small = [n for n in names if os.path.getsize(os.path.join(source, n)) < 256 * 1024]


def copies(p):
    for i in range(5000 // len(small) + 1):
        for n in small:
            shutil.copyfile(os.path.join(source, n), os.path.join(p, f"{i}-{n}"))


def drop_everything():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def drop_pages(folder):
    """Without root: each file's cached pages dropped (its inode stays cached)."""
    def drop():
        for name in os.listdir(folder):
            fd = os.open(os.path.join(folder, name), os.O_RDONLY)
            try:
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            finally:
                os.close(fd)
    return drop


cold = make_folder("cold", copies)
if os.geteuid() == 0 and os.access("/proc/sys/vm/drop_caches", os.W_OK):
    how, drop = "caches dropped before each run", drop_everything
else:
    how, drop = "each file's pages dropped before each run (posix_fadvise; not root)", drop_pages(cold)
# The floor on as many threads as the scan has readers says what the disk gives
# when that much is asked of it at once, for the first block of each file alone.
READERS = 16
t = medians({"floor": [floor, cold], "scan": [scan, cold],
             "threads": [floor, "--threads", str(READERS), cold]}, drop)
print(f"cold ({how}): {len(os.listdir(cold))} files ({load()}), floor {t['floor'] * 1000:.0f} ms, "
      f"torvane-scan {t['scan'] * 1000:.0f} ms, ratio {t['scan'] / t['floor']:.2f} (goal: at most 0.35); "
      f"the floor on {READERS} threads {t['threads'] * 1000:.0f} ms, ratio {t['threads'] / t['floor']:.2f}")
if speed_only:
    sys.exit(0)

# Growth: hard links to 64 small images (a file takes at most 65,000 links).
sizes = [10_000, 100_000, 1_000_000]
sources = [os.path.join(source, n) for n in small[:64]]


def links(count):
    def fill(p):
        for i in range(count):
            os.link(sources[i % len(sources)], os.path.join(p, f"f{i:07d}.dll"))
    return fill


results = {}
for count in sizes:
    folder = make_folder(f"n{count}", links(count))
    timed([scan, folder])
    plain = min((peak([scan, folder]) for _ in range(3)), key=lambda r: r[0])
    target = os.path.join(work, "out.xls")
    exported = min((peak([scan, "--force", "--export", target, folder]) for _ in range(3)),
                   key=lambda r: r[0])
    # The workbook takes a while to build; one run says its memory.
    book = peak([scan, "--force", "--xlsx", os.path.join(work, "out.xlsx"), folder])
    results[count] = (plain, exported, book)
    print(f"{count:>9} entries: {plain[0]:6.2f} s, peak {plain[1] / 1024:6.1f} MB; "
          f"with --export {exported[0]:6.2f} s, peak {exported[1] / 1024:6.1f} MB "
          f"({exported[1] * 1024 / count:.0f} bytes per entry); "
          f"with --xlsx {book[0]:6.2f} s, peak {book[1] / 1024:6.1f} MB "
          f"({book[1] * 1024 / count:.0f} bytes per entry)")
for name in ("out.xls", "out.xlsx"):
    if os.path.exists(os.path.join(work, name)):
        os.remove(os.path.join(work, name))
growth = results[1_000_000][0][0] / results[100_000][0][0]
print(f"100,000 -> 1,000,000: time x{growth:.1f} (goal: at most 11), "
      f"peak {results[1_000_000][0][1] / 1024:.1f} MB without --export (goal: at most 60), "
      f"{results[1_000_000][1][1] * 1024 / 1_000_000:.0f} bytes per entry with it (goal: at most 250), "
      f"{results[1_000_000][2][1] * 1024 / 1_000_000:.0f} with --xlsx (goal: at most 250)")

# A deep tree: 60 levels of 255-byte folder names over 50,000 files, the
# deepest paths over 15,000 bytes, against the same files in one folder. Made
# level by level from the folder above (the paths are too long to use whole),
# of hard links to empty files; measured, then removed.
DEPTH, FILES = 60, 50_000


def deep_tree(root):
    os.makedirs(os.path.join(root, "flat"))
    # A file takes at most 65,000 links: one empty file for each side.
    empty, empty_flat = os.path.join(root, "empty"), os.path.join(root, "empty-flat")
    for path in (empty, empty_flat):
        open(path, "w").close()
    at = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for level, name in enumerate(["deep"] + [f"{n:02d}" + "L" * 253 for n in range(DEPTH)]):
        os.mkdir(name, dir_fd=at)
        below = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=at)
        os.close(at)
        at = below
    for i in range(FILES):
        os.link(empty, f"f{i:05d}.dll", dst_dir_fd=at)
        os.link(empty_flat, os.path.join(root, "flat", f"f{i:05d}.dll"))
    os.close(at)


root = os.path.join(work, "deep-tree")
shutil.rmtree(root, ignore_errors=True)
deep_tree(root)
try:
    out = os.path.join(work, "deep-out")
    parts = []
    for label, extra in (("plain", []), ("--export", ["--force", "--export", out]),
                         ("--xlsx", ["--force", "--xlsx", out])):
        deep = peak([scan, "--recursive", *extra, os.path.join(root, "deep")])
        flat = peak([scan, "--recursive", *extra, os.path.join(root, "flat")])
        parts.append(f"{label} {deep[1] / 1024:.1f} MB (flat {flat[1] / 1024:.1f} MB, "
                     f"x{deep[1] / flat[1]:.2f})")
        for ending in (".xls", ".xlsx"):
            if os.path.exists(out + ending):
                os.remove(out + ending)
    print(f"deep tree, {DEPTH} levels of 255-byte names over {FILES:,} files, peak: " +
          "; ".join(parts) + " (goal: as flat, within x1.5)")
finally:
    shutil.rmtree(root, ignore_errors=True)
