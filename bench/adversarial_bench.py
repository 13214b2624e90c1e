"""Hostile XLIFF shapes at two sizes, 4x apart: reading must cost time and memory in proportion to
the input, or stop with "XML ancestor content expands to more than 268435456 bytes of unit data".

    PYTHONPATH=python /usr/bin/python3 bench/adversarial_bench.py [--quick] [--cases C ...]
        [--roads R ...] [--timeout S] [--memory-mib M] [--json FILE]
    PYTHONPATH=python /usr/bin/python3 bench/adversarial_bench.py child --road R --path FILE

Cases (each a small document whose content, if copied into every unit, grows as the product of two
of its sizes):
  group-attrs    one `group` with A attributes around U units
  group-notes    one `group` with N notes around U units
  ns-decls       N namespace declarations on the root, N complex units (each holds a `ph`)
  long-original  a `file` whose `original` and `datatype` are 1 MiB each, around U units
  xliff2-unit    an XLIFF 2 document whose version and `unit` id are 1 MiB each, U segments
  many-attrs     one `group` with M attributes (M = 1M at the larger size) around one unit

Roads: Reader.read_batch, read_data_batch, read_row_batch, materialize_interchange, and
convert_interchange to PO and to TMX. Each (case, size, road) runs in its own process under a memory
limit (RLIMIT_AS) and a timeout; the peak resident memory is the child's own (wait4). The ratio
column is larger / smaller for time and for peak memory; linear growth keeps both at or under 5.
A road that stops with the ValueError above shows "bound" with the units it delivered first (an
element whose attribute list alone passes the 64 MiB retained-context limit is refused as it is
read: "retained limit").
"""
import argparse
import json
import os
import resource
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BOUND_MESSAGE = "XML ancestor content expands to more than 268435456 bytes of unit data"
RETAINED_MESSAGE = "XML retained context exceeds 64 MiB"

XLIFF12_HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2"{root_attrs}>\n'
                '<file original="{original}" datatype="{datatype}" source-language="en" '
                'target-language="de"><body>\n')
XLIFF12_TAIL = "</body></file></xliff>\n"


def unit12(n, inner=""):
    return (f'<trans-unit id="u{n}"><source>Text {n}{inner}</source>'
            f'<target>Satz {n}</target></trans-unit>\n')


def xliff12(units, group_attrs="", group_children="", root_attrs="", original="a.po",
            datatype="po", inner=""):
    parts = [XLIFF12_HEAD.format(root_attrs=root_attrs, original=original, datatype=datatype)]
    parts.append(f'<group id="g"{group_attrs}>{group_children}\n')
    parts.extend(unit12(n, inner) for n in range(units))
    parts.append("</group>\n")
    parts.append(XLIFF12_TAIL)
    return "".join(parts)


def attrs(count):
    return "".join(f' x{i}="v{i}"' for i in range(count))


# (case, scale) -> document text. `scale` is 1 for the smaller size and 4 for the larger; each case
# grows its input about 4x between them.
def make_group_attrs(scale, quick):
    base = 1000 if quick else 4000
    return xliff12(units=base // 8 * scale, group_attrs=attrs(base * scale))


def make_group_notes(scale, quick):
    base = 1000 if quick else 4000
    notes = "".join(f"<note>note {i}</note>" for i in range(base * scale))
    return xliff12(units=base // 8 * scale, group_children=notes)


def make_ns_decls(scale, quick):
    base = 500 if quick else 2000
    decls = "".join(f' xmlns:p{i}="urn:example:{i}"' for i in range(base * scale))
    return xliff12(units=base * scale, root_attrs=decls, inner='<ph id="1">{x}</ph>')


def make_long_original(scale, quick):
    big = "o" * 1048576
    return xliff12(units=(250 if quick else 1000) * scale, original=big, datatype="d" + big)


def make_xliff2_unit(scale, quick):
    big = "u" * 1048576
    segments = "".join(f'<segment id="s{n}"><source>Text {n}</source><target>Satz {n}</target>'
                       f"</segment>" for n in range((250 if quick else 1000) * scale))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            f'<xliff version="2.{big}" xmlns="urn:oasis:names:tc:xliff:document:2.0" '
            f'srcLang="en" trgLang="de"><file id="f"><unit id="{big}">{segments}</unit></file>'
            "</xliff>\n")


def make_many_attrs(scale, quick):
    return xliff12(units=1, group_attrs=attrs((62_500 if quick else 250_000) * scale))


CASES = {
    "group-attrs": make_group_attrs,
    "group-notes": make_group_notes,
    "ns-decls": make_ns_decls,
    "long-original": make_long_original,
    "xliff2-unit": make_xliff2_unit,
    "many-attrs": make_many_attrs,
}
ROADS = ["read_batch", "read_data_batch", "read_row_batch", "materialize", "convert_po",
         "convert_tmx"]


# ---- child: one road over one file

def run_road(road, path):
    from zorva import _interchange_native as native

    if road.startswith("convert_"):
        out = path + "." + road
        try:
            count = native.convert_interchange(path, out, "xliff", road[len("convert_"):], "en", "de")
        finally:
            if os.path.exists(out):
                os.unlink(out)
        return {"units": count if count is not None else -1}
    if road == "materialize":
        structure = native.materialize_interchange(path, "xliff")
        return {"units": len(structure.data)}
    reader = native.Reader(path, "xliff")
    units = 0
    try:
        while True:
            if road == "read_batch":
                batch = reader.read_batch(256)
            elif road == "read_data_batch":
                batch = reader.read_data_batch(256)
            else:
                batch = reader.read_row_batch(["unit_id", "source", "target", "resource"],
                                              batch_size=256)
            if not batch:
                return {"units": units}
            units += len(batch)
    except ValueError as error:
        return {"units": units, "error": str(error)[:200]}


def child_main(args):
    start = time.perf_counter()
    try:
        result = run_road(args.road, args.path)
    except (ValueError, MemoryError) as error:
        result = {"units": -1, "error": f"{type(error).__name__}: {str(error)[:200]}"}
    result["seconds"] = time.perf_counter() - start
    sys.stdout.write(json.dumps(result) + "\n")


# ---- parent

def run_child(road, path, timeout, memory_mib):
    env = dict(os.environ)
    env["PYTHONPATH"] = ":".join([os.path.join(ROOT, "python")] +
                                 [p for p in env.get("PYTHONPATH", "").split(":") if p])
    limit = memory_mib * 1048576

    def limit_memory():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "child", "--road", road,
                             "--path", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=env, preexec_fn=limit_memory, start_new_session=True)
    start = time.perf_counter()
    deadline = start + timeout
    status = usage = None
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid != 0:
            break
        if time.perf_counter() > deadline:
            os.killpg(proc.pid, signal.SIGKILL)
            _, status, usage = os.wait4(proc.pid, 0)
            proc.stdout.close()
            proc.stderr.close()
            return {"timeout": True, "seconds": timeout, "peak_mib": usage.ru_maxrss / 1024}
        time.sleep(0.02)
    wall = time.perf_counter() - start
    out = proc.stdout.read().decode(errors="replace")
    err = proc.stderr.read().decode(errors="replace")
    proc.stdout.close()
    proc.stderr.close()
    lines = out.strip().splitlines()
    try:
        result = json.loads(lines[-1])
    except (IndexError, ValueError):
        result = {"units": -1, "error": "crashed: " + (err.strip().splitlines() or ["?"])[-1][:200]}
    result.setdefault("seconds", wall)
    result["wall"] = wall
    result["peak_mib"] = usage.ru_maxrss / 1024
    return result


def describe(result):
    if result.get("timeout"):
        return "timeout"
    error = result.get("error")
    if error is None:
        return f"{result['units']} units"
    if BOUND_MESSAGE in error:
        return f"bound after {result['units']}"
    if RETAINED_MESSAGE in error:
        return f"retained limit after {max(result['units'], 0)}"
    return error[:60]


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command")
    child = sub.add_parser("child")
    child.add_argument("--road", required=True, choices=ROADS)
    child.add_argument("--path", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--cases", nargs="*", default=list(CASES))
    parser.add_argument("--roads", nargs="*", default=ROADS)
    parser.add_argument("--timeout", type=float, default=120.0)
    parser.add_argument("--memory-mib", type=int, default=4096)
    parser.add_argument("--json")
    args = parser.parse_args()
    if args.command == "child":
        child_main(args)
        return 0

    rows = []
    worst = 0.0
    with tempfile.TemporaryDirectory(prefix="zorva-adversarial-") as tmp:
        for case in args.cases:
            paths = {}
            for scale in (1, 4):
                paths[scale] = os.path.join(tmp, f"{case}-{scale}.xlf")
                with open(paths[scale], "w", encoding="utf-8") as out:
                    out.write(CASES[case](scale, args.quick))
            for road in args.roads:
                small = run_child(road, paths[1], args.timeout, args.memory_mib)
                large = run_child(road, paths[4], args.timeout, args.memory_mib)
                time_ratio = large.get("wall", large["seconds"]) / max(
                    small.get("wall", small["seconds"]), 1e-3)
                memory_ratio = large["peak_mib"] / max(small["peak_mib"], 1.0)
                bytes_small = os.path.getsize(paths[1])
                bytes_large = os.path.getsize(paths[4])
                row = dict(case=case, road=road, bytes=[bytes_small, bytes_large],
                           small=small, large=large, time_ratio=time_ratio,
                           memory_ratio=memory_ratio)
                rows.append(row)
                if not large.get("timeout"):
                    worst = max(worst, time_ratio, memory_ratio)
                else:
                    worst = float("inf")
                sys.stdout.write(
                    f"{case:14} {road:16} "
                    f"{small.get('wall', small['seconds']):8.2f}s {small['peak_mib']:7.0f}MiB "
                    f"{describe(small):>22} | "
                    f"{large.get('wall', large['seconds']):8.2f}s {large['peak_mib']:7.0f}MiB "
                    f"{describe(large):>22} | x{time_ratio:5.2f} time x{memory_ratio:5.2f} mem\n")
                sys.stdout.flush()
    if args.json:
        with open(args.json, "w", encoding="utf-8") as out:
            json.dump(rows, out, indent=1)
    sys.stdout.write(f"worst ratio: {worst:.2f} (bar 5)\n")
    return 0 if worst <= 5 else 1


if __name__ == "__main__":
    sys.exit(main())
