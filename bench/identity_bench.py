#!/usr/bin/env python3
"""What the images' identity costs: the scan that reads the version texts, the
protections and the signatures' presence (--details) against the plain scan,
and --hash against sha256sum over the same files. Ratios measured in this one
run, on Wine's library folder ten times over (hard links, warm).

Usage: identity_bench.py BUILD_DIR SOURCE_FOLDER [WORK_DIR]
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

build, source = sys.argv[1], sys.argv[2]
work = sys.argv[3] if len(sys.argv) > 3 else os.path.join(build, "corpus")
scan = os.path.join(build, "cli", "torvane-scan")
ROUNDS = 9


def folder():
    path = os.path.join(work, "warm")
    if not os.path.exists(path + ".done"):
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        names = sorted(n for n in os.listdir(source) if n.lower().endswith((".dll", ".exe")))
        for i in range(10):
            for n in names:
                os.link(os.path.join(source, n), os.path.join(path, f"{i}-{n}"))
        open(path + ".done", "w").close()
    return path


def timed(argv):
    start = time.perf_counter()
    # --require exits 3 for an image that lacks what it asks for.
    status = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    if status not in (0, 3):
        raise SystemExit(f"{argv[0]} failed with status {status}")
    return time.perf_counter() - start


def median_of(runs):
    """Interleaved rounds, so that a burst of other load falls on every command alike."""
    times = {name: [] for name in runs}
    for argv in runs.values():
        timed(argv)  # warms the cache and the program
    for _ in range(ROUNDS):
        for name, argv in runs.items():
            times[name].append(timed(argv))
    return {name: statistics.median(t) for name, t in times.items()}


warm = folder()
files = [os.path.join(warm, n) for n in sorted(os.listdir(warm))]
print(f"identity: {len(files)} files, load {os.getloadavg()[0]:.2f}")
# The same seven columns printed; --require makes the scan read every image's
# texts, protections and signature, which is what the goal is about.
m = median_of({
    "plain": [scan, warm],
    "identity": [scan, "--require", "aslr", warm],
    "details": [scan, "--details", warm],
    "json": [scan, "--format", "json", warm],
})
print(f"  plain scan                      {m['plain'] * 1000:8.1f} ms")
print(f"  reading the identity (--require) {m['identity'] * 1000:7.1f} ms  {m['identity'] / m['plain']:.2f}x  (goal <= 1.20x)")
print(f"  and printing it (--details)     {m['details'] * 1000:8.1f} ms  {m['details'] / m['plain']:.2f}x")
print(f"  --format json                   {m['json'] * 1000:8.1f} ms  {m['json'] / m['plain']:.2f}x")

# The hashes read every byte: against sha256sum over the same distinct files
# (hard links share their pages, so the folder's first copy is enough).
distinct = [f for f in files if os.path.basename(f).startswith("0-")]
hashed = os.path.join(work, "hashed")
shutil.rmtree(hashed, ignore_errors=True)
os.makedirs(hashed)
for f in distinct:
    os.link(f, os.path.join(hashed, os.path.basename(f)))
m = median_of({
    "sha256sum": ["sha256sum"] + [os.path.join(hashed, os.path.basename(f)) for f in distinct],
    "hash": [scan, "--hash", hashed],
    "hash1": [scan, "--hash", "--jobs", "1", hashed],
})
size = sum(os.path.getsize(f) for f in distinct) / 2**20
print(f"hash: {len(distinct)} files, {size:.0f} MiB, load {os.getloadavg()[0]:.2f}")
print(f"  sha256sum            {m['sha256sum'] * 1000:8.1f} ms")
print(f"  --hash               {m['hash'] * 1000:8.1f} ms  {m['hash'] / m['sha256sum']:.2f}x")
print(f"  --hash --jobs 1      {m['hash1'] * 1000:8.1f} ms  {m['hash1'] / m['sha256sum']:.2f}x")
shutil.rmtree(hashed)
