"""Throughput and memory of ZorvaWriter and ZorvaReader.

Writes and reads documents of 100k and 1M units, each size in its own process so that the peak
resident memory reported is that of one size alone. Prints units per second, MB/s and peak memory
for writing and reading, and the cost of reading relative to building the same `Data` objects from
ready Python values (the bar: at most 2), as CPU time. Each side gets one untimed warm-up run and
then the same number of timed runs, reading and building alternating, in the same collector state;
the best run of each side counts.

    PYTHONPATH=python /usr/bin/python3 bench/zorva_text_bench.py [sizes...]
"""
import gc
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

BATCH = 1000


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


RUNS = 5


def timed(work):
    """Wall-clock and CPU time of one run."""
    start, start_cpu = time.perf_counter(), time.process_time()
    work()
    return time.perf_counter() - start, time.process_time() - start_cpu


def best(runs):
    """Best wall-clock and best CPU time of a few runs: other work on the machine only adds to them."""
    return min(wall for wall, _ in runs), min(cpu for _, cpu in runs)


def run_one(count, path):
    from zorva import _interchange_native as native
    from zorva.data import structure

    result = {"count": count}
    start = time.perf_counter()
    writer = native.ZorvaWriter(path, "en", "de", ["de"], "0.1", "bench", "", None, None, [], {})
    for first in range(0, count, BATCH):
        items = []
        for i in range(first, min(first + BATCH, count)):
            values = unit_values(i)
            items.append((values[0], make_data(structure, values)))
        writer.write_batch(items, resolve_placeholders=False)
    writer.close()
    result["write_seconds"] = time.perf_counter() - start
    result["bytes"] = os.path.getsize(path)

    # Timings are the best of a few runs: other work on the machine only ever adds to them.
    # What the process holds before reading (modules, the writer's leftovers) is moved out of the
    # collector's way, as it is for the baseline below: each side pays only for its own objects.
    gc.collect()
    gc.freeze()

    def read_all():
        reader = native.ZorvaReader(path)
        read = 0
        while batch := reader.read_batch():
            read += len(batch)
        assert read == count, (read, count)

    read_all()  # warm-up, untimed; it also sets the peak memory of reading

    # Parsing alone: a target projection that keeps no unit builds no Python object.
    def parse_all():
        reader = native.ZorvaReader(path)
        while reader.read_target_batch("none", include_missing=False, batch_size=16384):
            pass

    result["parse_seconds"], result["parse_cpu"] = best([timed(parse_all) for _ in range(RUNS)])
    # Peak of writing and reading alone, before the baseline below allocates its values.
    result["peak_mib"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024

    # The same (unit_id, Data) tuples built from ready values, in lists of the reader's default
    # batch size as read_batch returns them; the values are prepared first, untimed.
    sample = min(count, 200000)
    prepared = [unit_values(i) for i in range(sample)]
    # The prepared values stay out of the collector's way, as the reader has nothing like them.
    gc.collect()
    gc.freeze()

    def build_all():
        for first in range(0, sample, 256):
            batch = [(values[0], make_data(structure, values))
                     for values in prepared[first:first + 256]]
        return batch

    # Reading and building alternate, the same number of runs each after one warm-up run each, so
    # that a change of load on the machine reaches both sides alike and neither side gets more
    # chances at its best time.
    build_all()  # warm-up, untimed
    builds, reads = [], []
    for _ in range(RUNS):
        builds.append(timed(build_all))
        reads.append(timed(read_all))
    result["read_seconds"], result["read_cpu"] = best(reads)
    wall, cpu = best(builds)
    result["build_seconds"], result["build_cpu"] = wall * count / sample, cpu * count / sample
    return result


def report(r):
    mb = r["bytes"] / 1e6
    print(f"{r['count']:>9} units, {mb:8.1f} MB file, peak memory {r['peak_mib']:7.1f} MiB")
    for what in ("write", "read"):
        s = r[f"{what}_seconds"]
        print(f"    {what:5}: {r['count'] / s:12,.0f} units/s {mb / s:8.1f} MB/s ({s:.2f} s)")
    # CPU time: the process is single-threaded, and waiting for a busy machine's cores is not cost.
    ratio = r["read_cpu"] / r["build_cpu"]
    print(f"    read / build the same (unit_id, Data) lists from ready values: {ratio:.2f} "
          f"(bar: 2.00; of which native parsing alone: {r['parse_cpu'] / r['build_cpu']:.2f})")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        print(json.dumps(run_one(int(sys.argv[2]), sys.argv[3])))
        return
    sizes = [int(a) for a in sys.argv[1:]] or [100_000, 1_000_000]
    results = []
    with tempfile.TemporaryDirectory() as tmp:
        for count in sizes:
            path = os.path.join(tmp, f"bench-{count}.zorva")
            out = subprocess.run([sys.executable, __file__, "--child", str(count), path],
                                 check=True, capture_output=True, text=True).stdout
            results.append(json.loads(out.strip().splitlines()[-1]))
            os.unlink(path)
            report(results[-1])
    if len(results) > 1:
        growth = results[-1]["peak_mib"] / results[0]["peak_mib"]
        print(f"peak memory {results[-1]['count']:,} vs {results[0]['count']:,} units: x{growth:.2f}")


if __name__ == "__main__":
    main()
