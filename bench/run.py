"""Runs the benchmarks and prints their tables.

    make bench                                  # the catalog table, real catalogs
    make bench BENCH_ARGS=--full                # adds the 1M-unit and large XLIFF rows
    make bench BENCH_ARGS=--all                 # every group, default sizes
    PYTHONPATH=python BUILD=build /usr/bin/python3 bench/run.py [--quick | --full] \
        [--all | --only GROUP ...] [--json FILE]

The "catalogs" group (catalog_bench.py) measures both sides of each row in one process, taking
turns; it prints its own table, "peer time / our time" beside each row's goal.

Builds the native benchmark targets first, then runs each side of each comparison in its own
process, so that the peak memory reported (the child's maximum resident set size from wait4) is
that of one side of one benchmark alone. Progress and the native benchmarks' own output go to
stderr; the table goes to stdout.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

from bench_common import machine_context

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PYTHON = sys.executable

# Sizes per mode: unique ids, catalog files (0: all), synthetic text MiB, text document units,
# best-of runs, native registry ids, whether the native detector benchmark runs (its adversarial
# inputs alone take about a minute), the sizes for the text benchmark against building Data, and
# the interchange document sizes (units) with the timed and the untimed warm-up runs at each (at
# 1M units a warm-up run would only double the time: the file is in the page cache already).
MODES = {
    "quick": dict(ids=200_000, files=100, mib=8, units=50_000, runs=2, registry=200_000,
                  detector=False, text_sizes=[50_000], interchange=[(10_000, 2, 1)]),
    "default": dict(ids=300_000, files=400, mib=16, units=100_000, runs=3, registry=300_000,
                    detector=True, text_sizes=[100_000], interchange=[(50_000, 2, 1)]),
    "full": dict(ids=1_000_000, files=0, mib=64, units=1_000_000, runs=3, registry=1_000_000,
                 detector=True, text_sizes=[100_000, 1_000_000],
                 interchange=[(100_000, 3, 1), (1_000_000, 1, 0)]),
}
GROUPS = ["catalogs", "ids", "detect", "canonical", "text", "interchange", "native"]
DEFAULT_GROUPS = ["catalogs"]


class ChildFailed(Exception):
    pass


def child_env():
    env = dict(os.environ)
    paths = [os.path.join(ROOT, "python")] + [p for p in env.get("PYTHONPATH", "").split(":") if p]
    env["PYTHONPATH"] = ":".join(paths)
    return env


def run_child(argv):
    """Runs one process to its end; returns (stdout, peak resident memory in KiB of that process
    alone, wall seconds)."""
    start = time.perf_counter()
    with tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=err, cwd=ROOT, env=child_env(),
                                text=True)
        out = proc.stdout.read()
        proc.stdout.close()
        # wait4 gives this child's own rusage; RUSAGE_CHILDREN would be the maximum over all.
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode != 0:
            err.seek(0)
            raise ChildFailed(f"{' '.join(argv)} exited with {proc.returncode}:\n"
                              f"{err.read().decode(errors='replace')[-4000:]}")
    return out, usage.ru_maxrss, time.perf_counter() - start


def run_side(script, *args):
    """One side of a comparison: the JSON result its script prints last, with `peak_kib` set from
    wait4."""
    out, peak_kib, _ = run_child([PYTHON, os.path.join(HERE, script), *map(str, args)])
    result = json.loads(out.strip().splitlines()[-1])
    result["peak_kib"] = max(peak_kib, result.get("peak_kib", 0))
    return result


def progress(text):
    print(text, file=sys.stderr, flush=True)


def fmt_rate(value):
    for limit, suffix in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if value >= limit:
            return f"{value / limit:.3g}{suffix}"
    return f"{value:.3g}"


class Table:
    def __init__(self):
        self.rows = []
        self.notes = []

    def add(self, name, unit, ours, python=None, secondary=None):
        """`ours` and `python` are results with items/seconds (or a rate given directly) and
        peak_kib; `secondary` names a second key to show as MB/s in parentheses."""
        self.rows.append((name, unit, ours, python, secondary))

    @staticmethod
    def rate(result, key="items"):
        if result is None:
            return None
        if "rate" in result:
            return result["rate"]
        if not result.get(key) or result["seconds"] <= 0:
            return None  # nothing to measure, e.g. a machine without catalogs
        return result[key] / result["seconds"]

    def cell(self, result, secondary):
        rate = self.rate(result)
        if rate is None:
            return "-"
        text = fmt_rate(rate)
        if secondary:
            text += f" ({result['bytes'] / 1e6 / result['seconds']:.1f} MB/s)"
        return text

    def render(self):
        header = ["benchmark", "unit", "ours", "python", "ours/python", "ours peak MiB",
                  "python peak MiB"]
        lines = [header]
        for name, unit, ours, python, secondary in self.rows:
            ratio = "-"
            if self.rate(ours) and self.rate(python):
                ratio = f"x{self.rate(ours) / self.rate(python):.2f}"
            lines.append([
                name, unit, self.cell(ours, secondary), self.cell(python, secondary), ratio,
                f"{ours['peak_kib'] / 1024:.0f}" if ours and ours.get("peak_kib") else "-",
                f"{python['peak_kib'] / 1024:.0f}" if python and python.get("peak_kib") else "-",
            ])
        widths = [max(len(row[i]) for row in lines) for i in range(len(header))]
        out = []
        for n, row in enumerate(lines):
            out.append("  ".join(c.ljust(w) if i < 2 else c.rjust(w)
                                 for i, (c, w) in enumerate(zip(row, widths))).rstrip())
            if n == 0:
                out.append("  ".join("-" * w for w in widths))
        return "\n".join(out + [""] + [f"- {note}" for note in self.notes])


def bench_ids(table, size):
    n = size["ids"]
    check = min(n, 50_000)
    digests = {side: run_side("ids_bench.py", "--side", side, "--count", check,
                              "--digest")["digest"] for side in ("ours", "python")}
    if digests["ours"] != digests["python"]:
        raise ChildFailed(f"the two sides hand out different ids for the first {check:,} calls")
    table.notes.append(f"unique ids: both sides hand out the same ids ({check:,} calls compared).")
    progress(f"ids: timing {n:,} ids")
    ours = run_side("ids_bench.py", "--side", "ours", "--count", n, "--runs", size["runs"])
    python = run_side("ids_bench.py", "--side", "python", "--count", n, "--runs", size["runs"])
    ours["items"], python["items"] = ours["ids"], python["ids"]
    table.add(f"unique ids: IdentityRegistry.resolve vs dict ({n:,})", "ids/s", ours, python)
    table.notes.append(
        f"unique ids: interpreter with the module loaded, before any id: "
        f"{ours['base_kib'] / 1024:.0f} MiB; what the dict adds grows with the ids, the registry "
        f"moves to a temporary file and stays flat.")


def bench_detect(table, size):
    files, mib, runs = size["files"], size["mib"], size["runs"]
    found = []
    for syntax, regex in (("c-format", "printf regex"), ("auto", "printf+brace regex")):
        progress(f"detect {syntax}: catalogs")
        sides = [run_side("placeholder_bench.py", "--task", "detect-catalog", "--side", side,
                          "--syntax", syntax, "--files", files, "--runs", runs)
                 for side in ("ours", "python")]
        table.add(f"detect {syntax} vs {regex}: catalog strings", "strings/s", *sides,
                  secondary="bytes")
        found.append(f"{syntax} catalogs {sides[0]['found']:,}/{sides[1]['found']:,}")
        progress(f"detect {syntax}: synthetic text")
        sides = [run_side("placeholder_bench.py", "--task", "detect-synthetic", "--side", side,
                          "--syntax", syntax, "--mib", mib, "--runs", runs)
                 for side in ("ours", "python")]
        for side in sides:
            side["items"] = side["bytes"] / 1e6
        table.add(f"detect {syntax} vs {regex}: {mib:g} MiB text", "MB/s", *sides)
        found.append(f"{syntax} text {sides[0]['found']:,}/{sides[1]['found']:,}")
    table.notes.append("placeholders found (ours/regex): " + ", ".join(found) +
                       "; the regexes miss or over-match some forms, so counts differ.")


def bench_canonical(table, size):
    for task, label, unit in (("canonical-catalog", "canonicalize_placeholders", "strings/s"),
                              ("reform-catalog", "reform_placeholders (msgid, msgstr, msgid)",
                               "pairs/s")):
        progress(f"{task}")
        ours = run_side("placeholder_bench.py", "--task", task, "--files", size["files"],
                        "--runs", size["runs"])
        table.add(f"{label}: catalogs", unit, ours, secondary="bytes")
        if "refused" in ours:
            table.notes.append(f"reform: {ours['refused']:,} of {ours['items']:,} catalog pairs "
                               f"refused (target placeholders the source lacks).")
    table.notes.append(f"catalogs: {ours['files']:,} .mo files under /usr/share/locale, "
                       f"{ours['items']:,} message pairs, read at run time.")


def bench_text(table, size, tmp):
    n, runs = size["units"], size["runs"]
    results = {}
    for side in ("ours", "python"):
        path = os.path.join(tmp, f"text-{side}")
        for op in ("write", "read"):
            progress(f"text documents: {side} {op} {n:,} units")
            results[side, op] = run_side("text_jsonl_bench.py", "--side", side, "--op", op,
                                         "--count", n, "--path", path, "--runs", runs)
            results[side, op]["items"] = results[side, op]["units"]
        os.unlink(path)
    for op in ("write", "read"):
        name = "ZorvaWriter" if op == "write" else "ZorvaReader"
        table.add(f"text {op}: {name} vs JSON Lines ({n:,})", "units/s",
                  results["ours", op], results["python", op], secondary="bytes")
    table.notes.append(f"text documents: {results['ours', 'write']['bytes'] / 1e6:.1f} MB native "
                       f"vs {results['python', 'write']['bytes'] / 1e6:.1f} MB JSON Lines; MB/s "
                       f"counts each side's own file.")


INTERCHANGE_READS = [  # ours, its label, the Python side, its label
    ("batch", "Reader.read_batch", "iterparse", "iterparse tuples"),
    ("data", "Reader.read_data_batch", "iterparse-data", "iterparse + Data"),
    ("rows", "Reader.read_row_batch", "iterparse-rows", "iterparse + row dicts"),
    ("materialize", "materialize_interchange", "iterparse-dict", "iterparse + dict of Data"),
]
INTERCHANGE_FORMATS = {"xliff12": "XLIFF 1.2", "xliff2": "XLIFF 2.0", "tmx": "TMX 1.4"}


def interchange_side(*args):
    return run_side("interchange_bench.py", *args)


def bench_interchange(table, size, tmp):
    sizes = size["interchange"]
    peaks = {}  # what ran ("xliff12 batch", ...) -> {units: peak KiB}

    def add(name, unit, ours, python, ours_key):
        table.add(f"{name} ({n:,})", unit, ours, python, secondary="bytes")
        peaks.setdefault(ours_key, {})[n] = ours["peak_kib"]

    for n, runs, warmup in sizes:
        timing = ("--runs", runs, "--warmup", warmup)
        files = {}
        for fmt in ("xliff12", "xliff2", "tmx", "po"):
            files[fmt] = os.path.join(tmp, f"interchange-{n}.{fmt}")
            interchange_side("make", "--format", fmt, "--count", n, "--path", files[fmt])
        if n == sizes[0][0]:
            # Both sides must read the same values before their times mean anything; compared on
            # a small document of each format, untimed.
            check = min(n, 2_000)
            for fmt, label in INTERCHANGE_FORMATS.items():
                path = os.path.join(tmp, f"interchange-check.{fmt}")
                interchange_side("make", "--format", fmt, "--count", check, "--path", path)
                progress(f"interchange: comparing what each reader reads from {label}")
                digests = {method: interchange_side("read", "--format", fmt, "--method", method,
                                                    "--path", path, "--digest")
                           for read in INTERCHANGE_READS for method in (read[0], read[2])}
                os.unlink(path)
                if len({(d["units"], d["digest"]) for d in digests.values()}) != 1:
                    raise ChildFailed(f"{label}: the readers disagree on (id, source, target): "
                                      f"{digests}")
            table.notes.append("interchange rows: best CPU time (user and system) of each side, "
                               "which runs on one thread; wall-clock times are in --json.")
            table.notes.append(f"interchange reads: every reader, native and Python, gave the "
                               f"same (id, source, target) for every unit ({check:,} units of "
                               f"each format compared).")
        for fmt, label in INTERCHANGE_FORMATS.items():
            for ours_method, ours_label, py_method, py_label in INTERCHANGE_READS:
                progress(f"interchange: {label} read, {ours_label} vs {py_label} ({n:,})")
                ours, python = (interchange_side("read", "--format", fmt, "--method", method,
                                                 "--path", files[fmt], *timing)
                                for method in (ours_method, py_method))
                for result in (ours, python):
                    result["items"] = result["units"]
                add(f"{label} read: {ours_label} vs {py_label}", "units/s", ours, python,
                    f"{fmt} read {ours_method}")

        written = {}
        for fmt in ("xliff", "tmx"):
            path = os.path.join(tmp, f"written-{n}.{fmt}")
            methods = ["base", "stream", "etree", "saxutils"] if fmt == "xliff" else \
                ["base", "etree", "saxutils"]
            results = {}
            for method in methods:
                progress(f"interchange: {fmt} write, {method} ({n:,})")
                results[method] = interchange_side("write", "--format", fmt, "--method", method,
                                                   "--count", n, "--path", path, *timing)
                results[method]["items"] = results[method]["units"]
                written[fmt, method] = results[method]["bytes"]
            os.unlink(path)
            name = "XLIFF 1.2" if fmt == "xliff" else "TMX 1.4"
            for ours_method, ours_label in (("base", "export_base_interchange"),
                                            ("stream", "export_stream_interchange")):
                if ours_method not in results:
                    continue
                for py_method, py_label in (("etree", "ElementTree tree"),
                                            ("saxutils", "saxutils strings")):
                    add(f"{name} write: {ours_label} vs {py_label}", "units/s",
                        results[ours_method], results[py_method], f"{fmt} write {ours_method}")
        if n == sizes[0][0]:
            table.notes.append(
                "interchange writes: files of " + ", ".join(
                    f"{fmt} {method} {size_ / 1e6:.1f} MB" for (fmt, method), size_ in
                    written.items()) + f" ({n:,} units); MB/s counts each side's own file.")

        for direction, fmt, label in (("po-xliff", "po", "PO -> XLIFF 1.2"),
                                      ("xliff-po", "xliff12", "XLIFF 1.2 -> PO")):
            out = os.path.join(tmp, f"converted-{n}")
            progress(f"interchange: convert {label} ({n:,})")
            ours, python = (interchange_side("convert", "--direction", direction, "--method",
                                             method, "--path", files[fmt], "--out", out,
                                             *timing)
                            for method in ("native", "python"))
            os.unlink(out)
            for result in (ours, python):
                result["items"] = result["units"]
            add(f"convert {label}: convert_interchange vs stdlib script", "units/s", ours,
                python, f"convert {direction}")
        for path in files.values():
            os.unlink(path)

    if len(sizes) > 1:
        growth = []
        for key, points in peaks.items():
            if len(points) > 1:
                first, last = points[min(points)], points[max(points)]
                growth.append(f"{key} {first / 1024:.0f}->{last / 1024:.0f}")
        table.notes.append(f"interchange peak MiB of our side, {sizes[0][0]:,} -> "
                           f"{sizes[-1][0]:,} units: " + ", ".join(growth) +
                           ". materialize_interchange and the exports hold the whole document "
                           "by design (the exports' input is built before timing, on both "
                           "sides alike); the streaming readers and conversions should not move.")


def bench_catalogs(full, data, json_path, runs, rows):
    """The catalog table: its own process, whose stdout is the table itself."""
    argv = [PYTHON, os.path.join(HERE, "catalog_bench.py"), "--data", data]
    if full:
        argv.append("--full")
    if runs:
        argv += ["--runs", str(runs)]
    if rows:
        argv += ["--rows", *rows]
    if json_path:
        argv += ["--json", json_path]
    progress("catalogs: catalog_bench.py " + " ".join(argv[2:]))
    # stderr (progress) goes straight through; a failure ends with a non-zero exit.
    done = subprocess.run(argv, cwd=ROOT, env=child_env(), stdout=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise ChildFailed(f"catalog_bench.py exited with {done.returncode}")
    return done.stdout


def bench_native(table, size, build):
    n = size["registry"]
    progress(f"native: registry_bench {n:,}")
    out, peak_kib, _ = run_child([os.path.join(build, "registry_bench"), str(n)])
    sys.stderr.write(out)
    total = re.search(r"total: (\d+) ids in ([\d.]+) s", out)
    if total is None:
        raise ChildFailed(f"registry_bench printed no total:\n{out}")
    native = {"items": int(total.group(1)), "seconds": float(total.group(2)), "peak_kib": peak_kib}
    table.add(f"unique ids: native registry alone ({n:,})", "ids/s", native)

    if size["detector"]:
        progress("native: detector_bench (catalogs, then adversarial inputs of 1, 16, 64 MiB)")
        files = size["files"] or 100_000
        out, peak_kib, _ = run_child([os.path.join(build, "detector_bench"), "/usr/share/locale",
                                      str(files)])
        sys.stderr.write(out)
        for label in ("auto-detection", "c-format"):
            m = re.search(rf"{label}\s+([\d.]+) ns/message\s+([\d.]+) MiB/s", out)
            if m:
                table.add(f"detect {label}: native alone, catalogs", "MB/s",
                          {"rate": float(m.group(2)) * 1.048576})
        table.notes.append(f"native detection: the process peaks at {peak_kib / 1024:.0f} MiB, "
                           f"set by its largest adversarial input (64 MiB, one result per "
                           f"placeholder), not by the catalogs.")
        # "  <shape>  t1 s  t16 s  t64 s   ratios r16/1 r64/16 ..."
        row = r"^  (\S.*?)\s+[\d.]+ s\s+[\d.]+ s\s+[\d.]+ s\s+ratios\s+[\d.]+\s+([\d.]+)"
        shapes = [(float(r), name) for name, r in re.findall(row, out, re.MULTILINE)]
        if shapes:
            table.notes.append(f"adversarial detection inputs: time ratio 64 MiB / 16 MiB from "
                               f"{min(shapes)[0]:.1f} to {max(shapes)[0]:.1f} ({max(shapes)[1]}) "
                               f"over {len(shapes)} input shapes; linear time gives 4.")
    else:
        table.notes.append("native detector benchmark skipped in --quick mode.")

    sizes = size["text_sizes"]
    progress(f"text documents: zorva_text_bench.py {' '.join(map(str, sizes))}")
    out, _, _ = run_child([PYTHON, os.path.join(HERE, "zorva_text_bench.py"), *map(str, sizes)])
    sys.stderr.write(out)
    for m in re.finditer(r"^\s*(\d+) units.*\n(?:.*\n)*?.*read / build[^:]*: ([\d.]+)", out,
                         re.MULTILINE):
        table.notes.append(f"reading {int(m.group(1)):,} units costs {m.group(2)} times building "
                           f"the same (unit_id, Data) lists from ready values (CPU time; "
                           f"zorva_text_bench.py).")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--quick", action="store_true", help="small sizes, about a minute")
    mode.add_argument("--full", action="store_true", help="1M units and ids, all catalogs")
    groups_arg = parser.add_mutually_exclusive_group()
    groups_arg.add_argument("--only", nargs="+", choices=GROUPS,
                            help=f"run only these groups (default: {' '.join(DEFAULT_GROUPS)})")
    groups_arg.add_argument("--all", action="store_true", help="run every group")
    parser.add_argument("--build", default=os.environ.get("BUILD", "build"),
                        help="CMake build directory (default: $BUILD or build)")
    parser.add_argument("--json", help="also write every raw result to this file")
    parser.add_argument("--runs", type=int, help="catalog table: rounds per row (default 5)")
    parser.add_argument("--rows", nargs="+", help="catalog table: only these rows (see "
                        "catalog_bench.py --help)")
    parser.add_argument("--interchange-sizes", nargs="+", type=int, metavar="UNITS",
                        help="document sizes for the interchange group, e.g. 100000 1000000 "
                             "(default: 50000; 10000 with --quick; 100000 and 1000000 with "
                             "--full)")
    args = parser.parse_args()
    name = "quick" if args.quick else "full" if args.full else "default"
    size = dict(MODES[name])
    if args.interchange_sizes:
        runs = size["runs"]
        size["interchange"] = [(n, runs, 1) if n < 1_000_000 else (n, 1, 0) for n in
                               sorted(args.interchange_sizes)]
    build = os.path.join(ROOT, args.build) if not os.path.isabs(args.build) else args.build
    groups = GROUPS if args.all else args.only or DEFAULT_GROUPS

    context = machine_context()
    started = time.perf_counter()
    table = Table()
    failures = []
    catalog_table = None
    if "native" in groups:
        progress("building registry_bench detector_bench")
        try:
            subprocess.run(["cmake", "--build", build, "--target", "registry_bench",
                            "detector_bench"], cwd=ROOT, check=True, stdout=sys.stderr)
        except (OSError, subprocess.CalledProcessError) as failure:
            failures.append(f"native: building the benchmarks: {failure}")
            groups = [g for g in groups if g != "native"]
    with tempfile.TemporaryDirectory(prefix="zorva-bench-") as tmp:
        steps = {
            "catalogs": lambda: bench_catalogs(
                name == "full", os.path.join(build, "bench-data"),
                args.json and os.path.splitext(args.json)[0] + "-catalogs.json", args.runs,
                args.rows),
            "ids": lambda: bench_ids(table, size),
            "detect": lambda: bench_detect(table, size),
            "canonical": lambda: bench_canonical(table, size),
            "text": lambda: bench_text(table, size, tmp),
            "interchange": lambda: bench_interchange(table, size, tmp),
            "native": lambda: bench_native(table, size, build),
        }
        for group in GROUPS:
            if group not in groups:
                continue
            try:
                out = steps[group]()
                if group == "catalogs":
                    catalog_table = out
            except (ChildFailed, subprocess.CalledProcessError) as failure:
                failures.append(f"{group}: {failure}")
                progress(f"FAILED {group}: {failure}")

    if catalog_table:
        print(catalog_table)
    if not table.rows:
        if failures:
            print("\nFAILED:\n" + "\n".join(failures))
            sys.exit(1)
        return
    sizes = f"{name} sizes"
    if args.interchange_sizes:
        sizes += ", interchange " + " and ".join(f"{n:,}" for n, _, _ in size["interchange"])
    print(f"\nzorva benchmarks ({sizes}, {time.perf_counter() - started:.0f} s); machine: "
          f"{context}")
    print("ours/python: throughput ratio, above 1 means ours is faster; peak MiB: maximum resident"
          " memory of the process running that side alone.\n")
    print(table.render())
    if args.json:
        with open(args.json, "w", encoding="utf-8") as out:
            json.dump({"mode": name, "context": context, "rows": table.rows,
                       "notes": table.notes}, out, indent=1, default=str)
    if failures:
        print("\nFAILED:\n" + "\n".join(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
