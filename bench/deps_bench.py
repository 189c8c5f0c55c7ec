#!/usr/bin/env python3
"""The load check's cost: a scan with the check against the same scan without it,
in time on Wine's 64-bit libraries ten times over, and in peak memory on 100,000
images. Prints ratios measured in this one run.

Usage: deps_bench.py BUILD_DIR SOURCE_FOLDER [WORK_DIR]
"""
import os
import statistics
import subprocess
import sys

build, source = sys.argv[1], sys.argv[2]
work = sys.argv[3] if len(sys.argv) > 3 else os.path.join(build, "corpus")
bench = os.path.join(build, "bench", "deps_bench")
# Alternating rounds: this machine's neighbours move single runs by a tenth.
ROUNDS = 15


def made(path, fill):
    """Builds a folder once (marked by PATH.done); later runs, and scan_bench.py, reuse it."""
    if not os.path.exists(path + ".done"):
        subprocess.run(["rm", "-rf", path], check=True)
        os.makedirs(path)
        fill(path)
        open(path + ".done", "w").close()
    return path


def run(args):
    """Seconds of the scans (as the program times them: /usr/bin/time counts only
    hundredths, a tenth of the plain scan), peak resident kilobytes, and what it printed."""
    done = subprocess.run(["/usr/bin/time", "-f", "%e %M", bench] + args, check=True,
                          capture_output=True, text=True)
    kib = done.stderr.strip().splitlines()[-1].split()[1]
    milliseconds = float(done.stdout.split(" ms", 1)[0])
    return milliseconds / 1000, int(kib), done.stdout


os.makedirs(work, exist_ok=True)
print(f"machine: {os.cpu_count()} cores, load {os.getloadavg()[0]:.2f}")
print("load check on", source + ":", run(["--check", source])[2].splitlines()[-1])

# Time: the folder ten times over, each copy under the names the images import one
# another by (hard links, every file, so that the check finds what Windows would).
copies = [made(os.path.join(work, "deps-x10", str(i)),
               lambda p: [os.link(os.path.join(source, n), os.path.join(p, n))
                          for n in os.listdir(source)
                          if os.path.isfile(os.path.join(source, n))])
          for i in range(10)]
run(copies)  # warms the cache
without, with_check = [], []
for _ in range(ROUNDS):
    without.append(run(copies)[0])
    with_check.append(run(["--check"] + copies)[0])
w, c = statistics.median(without), statistics.median(with_check)
print(f"Wine's 64-bit libraries x10: scan {w * 1000:.0f} ms, with the load check "
      f"{c * 1000:.0f} ms, ratio {c / w:.2f} (goal: at most 1.3)")

# Memory: 100,000 entries, hard links to 64 small images, as scan_bench.py makes them.
small = sorted(n for n in os.listdir(source)
               if n.lower().endswith((".dll", ".exe"))
               and os.path.getsize(os.path.join(source, n)) < 256 * 1024)[:64]
many = made(os.path.join(work, "n100000"),
            lambda p: [os.link(os.path.join(source, small[i % len(small)]),
                               os.path.join(p, f"f{i:07d}.dll")) for i in range(100_000)])
plain = min(run([many])[1] for _ in range(3))
checked = min(run(["--check", many])[1] for _ in range(3))
print(f"100,000 images: peak {plain / 1024:.1f} MB, with the load check {checked / 1024:.1f} MB, "
      f"ratio {checked / plain:.2f} (goal: at most 2)")
