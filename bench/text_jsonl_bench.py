"""Native text documents against JSON Lines: ZorvaWriter / ZorvaReader against writing and reading
the same units with the json module, one object per line, into the same dataclasses.

Both sides write the same (unit_id, Data) items, built in batches of 1000 outside the timed part,
and read them back in batches of 256 (the reader's default) without keeping earlier batches. Times
are the best of --runs runs (other work on the machine only ever adds to a run's time). The
JSON side is a careful hand-written one: it serialises only the fields these units fill, and maps
status strings through a dict instead of calling the enum; a general serialiser would be slower.

    PYTHONPATH=python /usr/bin/python3 bench/text_jsonl_bench.py --side ours|python \
        --op write|read --count N --path FILE [--runs N]

Prints one JSON line: units, bytes (of the document), seconds, peak memory. `read` expects the file
that `write` of the same side left at --path.
"""
import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import best_of, emit  # noqa: E402

WRITE_BATCH = 1000
READ_BATCH = 256


def unit_values(i):
    """The field values of unit i, as plain Python values."""
    return (
        f"unit.{i}",
        f"Source text number {i} with a {{placeholder}} and some words",
        f"Zieltext Nummer {i}",
        "de",
        {"screen": "home", "index": str(i)},
    )


def make_data(structure, values):
    unit_id, source, target, locale, extensions = values
    target_data = structure.TargetData(target, structure.TranslationStatus.TRANSLATED, None, None,
                                       structure.Meta(), [], {})
    return structure.Data(source, target, {locale: target_data}, None, None, structure.Meta(),
                          structure.TranslationStatus.REVIEWED, [], None, None, dict(extensions))


def batches(structure, count):
    for first in range(0, count, WRITE_BATCH):
        yield [(values[0], make_data(structure, values))
               for values in map(unit_values, range(first, min(first + WRITE_BATCH, count)))]


def write_ours(structure, count, path):
    from zorva import _interchange_native as native

    seconds = 0.0
    start = time.perf_counter()
    writer = native.ZorvaWriter(path, "en", "de", ["de"], "0.1", "bench", "", None, None, [], {})
    seconds += time.perf_counter() - start
    for items in batches(structure, count):
        start = time.perf_counter()
        writer.write_batch(items, resolve_placeholders=False)
        seconds += time.perf_counter() - start
    start = time.perf_counter()
    writer.close()
    return seconds + time.perf_counter() - start


def unit_to_dict(unit_id, data):
    return {
        "id": unit_id,
        "source": data.source,
        "target": data.target,
        "status": data.status.value,
        "targets": {locale: {"text": t.text, "status": t.status.value}
                    for locale, t in data.targets.items()},
        "extensions": data.extensions,
    }


def write_python(structure, count, path):
    dumps = json.JSONEncoder(ensure_ascii=False, separators=(",", ":")).encode
    seconds = 0.0
    start = time.perf_counter()
    out = open(path, "w", encoding="utf-8", buffering=65536)
    out.write(dumps({"source_locale": "en", "target_locales": ["de"], "format_version": "0.1"}))
    out.write("\n")
    seconds += time.perf_counter() - start
    for items in batches(structure, count):
        start = time.perf_counter()
        out.write("".join([dumps(unit_to_dict(unit_id, data)) + "\n" for unit_id, data in items]))
        seconds += time.perf_counter() - start
    start = time.perf_counter()
    out.close()
    return seconds + time.perf_counter() - start


def read_ours(structure, path):
    from zorva import _interchange_native as native

    reader = native.ZorvaReader(path)
    read = 0
    while batch := reader.read_batch():
        read += len(batch)
    return read


def read_python(structure, path):
    status_of = {s.value: s for s in structure.TranslationStatus}
    Data, TargetData, Meta = structure.Data, structure.TargetData, structure.Meta
    loads = json.JSONDecoder().decode
    read = 0
    with open(path, encoding="utf-8", buffering=65536) as lines:
        loads(next(lines))  # the document header
        batch = []
        for line in lines:
            o = loads(line)
            targets = {locale: TargetData(t["text"], status_of[t["status"]], None, None, Meta(), [],
                                          {})
                       for locale, t in o["targets"].items()}
            batch.append((o["id"], Data(o["source"], o["target"], targets, None, None, Meta(),
                                        status_of[o["status"]], [], None, None, o["extensions"])))
            if len(batch) == READ_BATCH:
                read += len(batch)
                batch = []
        read += len(batch)
    return read


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--side", choices=["ours", "python"], required=True)
    parser.add_argument("--op", choices=["write", "read"], required=True)
    parser.add_argument("--count", type=int, default=100_000)
    parser.add_argument("--path", required=True)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    from zorva.data import structure

    if args.op == "write":
        # Each run writes the whole document again; the best run counts.
        work = write_ours if args.side == "ours" else write_python
        seconds = min(work(structure, args.count, args.path) for _ in range(args.runs))
    else:
        work = read_ours if args.side == "ours" else read_python
        seconds, read = best_of(lambda: work(structure, args.path), args.runs)
        if read != args.count:
            raise SystemExit(f"read {read} units, expected {args.count}")
    emit({"units": args.count, "bytes": os.path.getsize(args.path), "seconds": seconds})


if __name__ == "__main__":
    main()
