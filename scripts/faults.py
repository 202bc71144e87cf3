#!/usr/bin/env python3
"""The fault table: puts each guarded fault of tests/faults.tsv into a scratch copy of the tree,
one at a time, builds only the test program its row names, runs that test and says whether the
test caught the fault.

    python3 scripts/faults.py [--only TEXT] [--build native|windows] [--list]

Each row: build, file, text, replacement, test, what the fault does. `text` must stand exactly once
in the file (else the row is "stale": the code moved or changed, and the row must follow it). Texts
are written as they stand in the source, a line break as U+23CE and a tab as U+21E5; an empty
replacement removes the text. `test` is
a test program, optionally with a googletest filter after a colon. A row is "caught" when the test
fails with the fault in place; "survived" when it passes. Before the faults, every named test is
run once on the unchanged copy: a test that fails there proves nothing ("baseline failed").

Exit status 0 only when every row is caught. The copy and its builds stay in build/faults/ between
runs, so a second run builds only what the rows change.
"""
import argparse
import os
import signal
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, "tests", "faults.tsv")
SCRATCH = os.path.join(ROOT, "build", "faults")
COPY = os.path.join(SCRATCH, "tree")
RUN_TIMEOUT = 300


def unescape(text):
    # Written as they stand in the source, but for the two characters a row cannot hold.
    return text.replace("\u23ce", "\n").replace("\u21e5", "\t")


class Row:
    def __init__(self, line_no, fields):
        self.line_no = line_no
        self.build, self.file, text, replacement, self.test, self.why = fields
        self.text = unescape(text)
        self.replacement = unescape(replacement)
        self.program, _, self.filter = self.test.partition(":")

    def name(self):
        return f"{self.file}:{self.line_no} [{self.test}]"


def read_table(path):
    rows, problems = [], []
    with open(path, encoding="utf-8") as table:
        for line_no, line in enumerate(table, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) != 6:
                problems.append(f"faults.tsv:{line_no}: {len(fields)} fields, 6 expected")
                continue
            if fields[0] not in ("native", "windows"):
                problems.append(f"faults.tsv:{line_no}: build must be native or windows, not {fields[0]!r}")
                continue
            rows.append(Row(line_no, fields))
    return rows, problems


def copy_tree():
    """The tracked files of the checkout, as they are in the working tree, into the scratch copy."""
    files = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"], check=True, capture_output=True).stdout
    wanted = {f for f in files.decode().split("\0") if f}
    for name in sorted(wanted):
        source = os.path.join(ROOT, name)
        target = os.path.join(COPY, name)
        if not os.path.isfile(source):
            continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        # Only changed files are rewritten, so the builds in the copy stay incremental.
        with open(source, "rb") as s:
            data = s.read()
        if os.path.isfile(target):
            with open(target, "rb") as t:
                if t.read() == data:
                    continue
        with open(target, "wb") as t:
            t.write(data)
        shutil.copymode(source, target)
    # Files the checkout no longer has would still be found by the build's globs.
    for folder, dirs, names in os.walk(COPY):
        rel_folder = os.path.relpath(folder, COPY)
        if rel_folder == "build" or rel_folder.startswith("build" + os.sep):
            dirs[:] = []
            continue
        for n in names:
            rel = os.path.normpath(os.path.join(rel_folder, n))
            if rel not in wanted:
                os.remove(os.path.join(folder, n))


configured = set()


def build(preset, program, log):
    if preset not in configured:
        result = subprocess.run(["cmake", "--preset", preset], cwd=COPY, stdout=log, stderr=subprocess.STDOUT)
        if result.returncode != 0:
            return False
        configured.add(preset)
    result = subprocess.run(["cmake", "--build", "--preset", preset, "-j2", "--target", program],
                            cwd=COPY, stdout=log, stderr=subprocess.STDOUT)
    return result.returncode == 0


def run_test(row, log):
    """True when the test passed."""
    tree = os.path.join(COPY, "build", row.build)
    bin_dir = os.path.join(tree, "bin")
    work = os.path.join(SCRATCH, "work", row.build, row.program)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = dict(os.environ, KX_BUILD_DIR=tree, KX_BIN_DIR=bin_dir,
               ASAN_OPTIONS="halt_on_error=1:detect_leaks=1",
               UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1")
    if row.build == "windows":
        env["KX_WINEPREFIX"] = os.path.join(tree, "wineprefix")
        command = ["bash", os.path.join(tree, "wine-run.sh"), os.path.join(bin_dir, row.program + ".exe")]
        env["KX_EXE"] = os.path.join(bin_dir, "kxAutostartservice.exe")
    else:
        command = [os.path.join(bin_dir, row.program)]
        env["KX_EXE"] = os.path.join(bin_dir, "kxAutostartservice")
    if row.filter:
        command.append("--gtest_filter=" + row.filter)
    try:
        result = subprocess.run(command, cwd=work, env=env, capture_output=True, timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        log.write(f"--- {row.name()}: timed out\n")
        return False
    output = (result.stdout + result.stderr).decode(errors="replace")
    log.write(output)
    # Judged by the output as ctest judges it: a program killed under Wine may exit 0 silently.
    passed = result.returncode == 0 and "[  PASSED  ]" in output and "[  FAILED  ]" not in output \
        and "runtime error: " not in output and "Sanitizer" not in output
    if passed and "[  PASSED  ] 0 tests" in output:
        log.write(f"--- {row.name()}: the filter selects no test\n")
        return False
    return passed


def main():
    # A run started under nohup would hand its ignored SIGHUP down to the tests, and the daemon's
    # reload test would see no reload.
    signal.signal(signal.SIGHUP, signal.SIG_DFL)
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--only", help="only rows whose file, test or text contains this")
    parser.add_argument("--build", choices=["native", "windows"], help="only rows of this build")
    parser.add_argument("--list", action="store_true", help="list the rows and check they are not stale")
    args = parser.parse_args()

    rows, problems = read_table(TABLE)
    for p in problems:
        print(p)
    if args.only:
        rows = [r for r in rows if args.only in r.file or args.only in r.test or args.only in r.text]
    if args.build:
        rows = [r for r in rows if r.build == args.build]

    os.makedirs(SCRATCH, exist_ok=True)
    copy_tree()
    stale = []
    for row in rows:
        path = os.path.join(COPY, row.file)
        count = open(path, encoding="utf-8").read().count(row.text) if os.path.isfile(path) else 0
        if count != 1:
            stale.append(row)
            print(f"stale     {row.name()}: the text stands {count} times in {row.file}")
    if args.list:
        for row in rows:
            print(f"{row.build:8}  {row.name()}  {row.why}")
        return 1 if stale or problems else 0

    log_path = os.path.join(SCRATCH, "faults.log")
    counts = {"caught": 0, "survived": 0, "stale": len(stale), "broken": 0, "baseline failed": 0}
    live = [r for r in rows if r not in stale]
    started = time.time()
    with open(log_path, "w", encoding="utf-8") as log:
        baseline_ok = {}
        for row in live:
            key = (row.build, row.test)
            if key in baseline_ok:
                continue
            log.write(f"=== baseline {row.build} {row.test}\n")
            log.flush()
            baseline_ok[key] = build(row.build, row.program, log) and run_test(row, log)
            if not baseline_ok[key]:
                print(f"baseline failed  {row.build} {row.test}: fails without any fault (see {log_path})")
        for row in live:
            if not baseline_ok[(row.build, row.test)]:
                counts["baseline failed"] += 1
                continue
            path = os.path.join(COPY, row.file)
            with open(path, encoding="utf-8") as f:
                original = f.read()
            with open(path, "w", encoding="utf-8") as f:
                f.write(original.replace(row.text, row.replacement, 1))
            try:
                log.write(f"=== fault {row.name()}: {row.why}\n")
                log.flush()
                if not build(row.build, row.program, log):
                    verdict = "broken"
                    detail = "the fault does not build"
                else:
                    verdict = "survived" if run_test(row, log) else "caught"
                    detail = row.why
            finally:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(original)
            counts[verdict] += 1
            print(f"{verdict:9} {row.name()}: {detail}", flush=True)
    total = sum(counts.values())
    print(f"faults: {counts['caught']} caught, {counts['survived']} survived, {counts['stale']} stale, "
          f"{counts['broken']} broken, {counts['baseline failed']} without a baseline, of {total} "
          f"({int(time.time() - started)} s; log: {log_path})")
    return 0 if counts["caught"] == total and not problems else 1


if __name__ == "__main__":
    sys.exit(main())
