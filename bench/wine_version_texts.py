#!/usr/bin/env python3
"""Our version texts against Windows' own version service, run under Wine.

Every file of FOLDER is read by torvane-scan and by bench/verquery.c (built here
by mingw-w64) through GetFileVersionInfoW and VerQueryValueW under Wine, in a
Wine prefix of its own that is removed afterwards. Prints how many files and
texts were compared and every text that differs; exits 1 on a difference.

Wine serves the resources of its own library to a caller who names a file of the
same name (a copy of advapi32.dll with its description changed still shows
Wine's description), so the reference is asked of links to the files under other
names ("renamed-advapi32.dll") in a folder of our own, and a library with a
changed description, under such a name, must show the change. Wine is asked of
the files where they are too, and says whether that differs.

Windows takes the version resource in the language of the user's interface, and
our reader takes it as a Chinese (Simplified) system does; Wine runs in zh_CN,
built here from Debian's locale sources into the temporary folder when the
system has not got it.

Usage: wine_version_texts.py BUILD_DIR FOLDER
"""
import collections
import json
import os
import shutil
import subprocess
import sys
import tempfile

build, folder = sys.argv[1], os.path.abspath(sys.argv[2])
here = os.path.dirname(os.path.abspath(__file__))
scan = os.path.join(build, "cli", "torvane-scan")
verquery = os.path.join(build, "bench", "verquery.exe")

# The resource's names and where torvane-scan's json keeps each.
FIELDS = [
    ("CompanyName", ("file", "pe", "company")),
    ("FileDescription", ("file", "pe", "description")),
    ("ProductName", ("file", "pe", "product")),
    ("ProductVersion", ("product_version",)),
    ("OriginalFilename", ("file", "pe", "original_file_name")),
    ("InternalName", ("internal_name",)),
    ("LegalCopyright", ("legal_copyright",)),
]
# Windows' command line holds at most 32,767 characters.
MAX_COMMAND_LINE = 30000


def build_verquery():
    source = os.path.join(here, "verquery.c")
    if os.path.exists(verquery) and os.path.getmtime(verquery) >= os.path.getmtime(source):
        return
    os.makedirs(os.path.dirname(verquery), exist_ok=True)
    subprocess.run(["x86_64-w64-mingw32-gcc", "-municode", "-O2", "-Wall", "-Wextra",
                    "-o", verquery, source, "-lversion"], check=True)


def wine_loader():
    """Debian's wine64 package puts the loader outside PATH; wine picks it when wine32 is absent."""
    for candidate in ("/usr/lib/wine/wine64", shutil.which("wine64"), shutil.which("wine")):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    sys.exit("wine_version_texts.py: no Wine loader (scripts/install-deps.sh bench installs it)")


def chinese_locale(work):
    """LANG and LOCPATH for zh_CN.UTF-8, compiled into `work` if the system has not got it."""
    env = {"LANG": "zh_CN.UTF-8", "LC_ALL": "zh_CN.UTF-8"}
    listed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    if not any(name.lower().replace("-", "") in ("zh_cn.utf8",) for name in listed):
        locales = os.path.join(work, "locales")
        os.makedirs(locales)
        subprocess.run(["localedef", "-i", "zh_CN", "-f", "UTF-8",
                        os.path.join(locales, "zh_CN.UTF-8")], check=True)
        env["LOCPATH"] = locales
    return env


def windows_path(path):
    """Wine's Z: drive is the Unix root."""
    return "Z:" + path.replace("/", "\\")


def ask_wine(env, loader, paths):
    """verquery.exe's line for each of `paths`, in batches that fit a command line."""
    answers = []
    batch, length = [], 0
    for path in paths + [None]:
        if path is None or (batch and length + len(path) + 3 > MAX_COMMAND_LINE):
            done = subprocess.run([loader, verquery] + [windows_path(p) for p in batch], env=env,
                                  check=True, capture_output=True)
            lines = done.stdout.decode("utf-8").splitlines()
            if len(lines) != len(batch):
                sys.exit(f"verquery.exe answered {len(lines)} of {len(batch)} files: "
                         f"{done.stderr.decode(errors='replace')}")
            answers += [json.loads(line) for line in lines]
            batch, length = [], 0
        if path is not None:
            batch.append(path)
            length += len(path) + 3
    return answers


def ours():
    """torvane-scan's texts by file name: None where it has none."""
    done = subprocess.run([scan, "--format", "json", folder],
                          check=True, capture_output=True)
    texts = {}
    for line in done.stdout.decode("utf-8").splitlines():
        row = json.loads(line)
        values = {}
        for name, keys in FIELDS:
            value = row
            for key in keys:
                value = value.get(key) if isinstance(value, dict) else None
            values[name] = value
        texts[row["name"]] = values
    return texts


def patched_copy(work, names, texts):
    """A library with its description changed by one character: its path under its
    own name and under another name, and the changed text."""
    for name in names:
        description = texts[name]["FileDescription"]
        if not description or description[0] == "X":
            continue
        data = open(os.path.join(folder, name), "rb").read()
        old = description.encode("utf-16-le")
        new = ("X" + description[1:]).encode("utf-16-le")
        if data.count(old) == 0:
            continue
        copies = os.path.join(work, "patched")
        os.makedirs(copies)
        paths = [os.path.join(copies, name), os.path.join(copies, "renamed-" + name)]
        for path in paths:
            with open(path, "wb") as out:
                out.write(data.replace(old, new))
        return paths, "X" + description[1:]
    sys.exit("wine_version_texts.py: no library with a description to change")


def main():
    build_verquery()
    loader = wine_loader()
    names = sorted(n for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n)))
    mine = ours()
    with tempfile.TemporaryDirectory(prefix="torvane-wine-") as work:
        env = dict(os.environ)
        env.update(chinese_locale(work))
        env.update({"WINEPREFIX": os.path.join(work, "prefix"), "WINEDEBUG": "-all",
                    "WINELOADER": loader,
                    # No offer to install Wine's Mono and Gecko into the new prefix.
                    "WINEDLLOVERRIDES": "mscoree,mshtml="})
        env.pop("DISPLAY", None)
        try:
            subprocess.run([loader, "wineboot", "-i"], env=env, check=True, capture_output=True)
            # Links where the file system allows, copies elsewhere.
            renamed = os.path.join(work, "renamed")
            os.makedirs(renamed)
            for name in names:
                target = os.path.join(renamed, "renamed-" + name)
                try:
                    os.link(os.path.join(folder, name), target)
                except OSError:
                    shutil.copyfile(os.path.join(folder, name), target)
            answers = ask_wine(env, loader, [os.path.join(renamed, "renamed-" + n) for n in names])
            reference = {name: answer for name, answer in zip(names, answers)}
            in_place = ask_wine(env, loader, [os.path.join(folder, n) for n in names])
            paths, changed = patched_copy(work, names, reference)
            own_name, other_name = ask_wine(env, loader, paths)
        finally:
            # Ends this prefix's server, and no other.
            server = os.path.join(os.path.dirname(loader), "wineserver64")
            subprocess.run([server if os.access(server, os.X_OK) else "wineserver", "-k"], env=env,
                           capture_output=True)

    if other_name["FileDescription"] != changed:
        print(f"Wine did not read the file given: {os.path.basename(paths[1])} with its "
              f"description changed to {changed!r} gives {other_name['FileDescription']!r}")
        return 1
    serves_own = own_name["FileDescription"] != changed
    in_place_differs = [name for name, answer in zip(names, in_place)
                        if any(answer[k] != reference[name][k] for k, _ in FIELDS)]

    files = texts = present = empty = 0
    differences = []
    # Only .exe and .dll files are inspected; the others are listed without kind or texts.
    others = [n for n in names if n not in mine]
    others_with_texts = [n for n in others if any(reference[n][k] for k, _ in FIELDS)]
    compared = [n for n in names if n in mine]
    for name in compared:
        answer = reference[name]
        files += 1
        for field, _ in FIELDS:
            texts += 1
            theirs, our = answer[field], mine[name][field]
            # Our reader has no empty text: a value of no characters is as good as none.
            if theirs == "":
                empty += 1
                theirs = None
            present += theirs is not None
            if theirs != our:
                differences.append(f"{name} {field}: Windows {theirs!r}, ours {our!r} "
                                   f"(table {answer['table']}, {answer['table_from']})")
    without = sum(1 for n in compared if reference[n]["error"] is not None)
    fallback = sum(1 for n in compared if reference[n]["table_from"] == "first_table")
    # Which string tables Windows read: a Chinese one shows the locale took effect.
    tables = collections.Counter(reference[n]["table"] for n in compared if reference[n]["table"])
    print(f"Version texts on {folder}: {files} files ({without} without a version resource, "
          f"{fallback} without a translation), {texts} texts compared ({present} with a value, "
          f"{empty} empty in the resource), {len(differences)} differences")
    print("  string tables read: " + ", ".join(f"{t} x{c}" for t, c in tables.most_common()))
    print(f"  not compared: {len(others)} files neither .exe nor .dll, which torvane-scan lists "
          f"without inspecting them ({len(others_with_texts)} of them with texts for Windows)")
    print(f"  Wine asked of the files under other names; "
          f"{'it serves its own library' if serves_own else 'it reads the file'} for a changed "
          f"copy under the library's own name; in place, {len(in_place_differs)} files answer "
          f"otherwise than under other names{': ' if in_place_differs else ''}"
          f"{', '.join(in_place_differs[:20])}")
    for line in differences:
        print("  " + line)
    return 1 if differences else 0


sys.exit(main())
