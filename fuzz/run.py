"""Runs every built libFuzzer target for a bounded time on a freshly generated seed corpus.

A target `fuzz/NAME_fuzz.cpp` may have a seed generator `fuzz/NAME_seeds.py` that defines
`seeds() -> iterable of bytes`. Exits non-zero when any target reports a crash, leak or sanitizer error.
"""
import importlib.util
import os
import pathlib
import subprocess
import sys
import tempfile

root = pathlib.Path(__file__).resolve().parent
build = pathlib.Path(os.environ.get("FUZZ_BUILD", "build-fuzz"))
seconds = int(os.environ.get("FUZZ_SECONDS", "20"))

targets = sorted(p for p in root.glob("*_fuzz.cpp"))
failed = []
for source in targets:
    name = source.stem
    binary = build / name
    if not binary.exists():
        print(f"fuzz: {name} was not built", file=sys.stderr)
        failed.append(name)
        continue
    with tempfile.TemporaryDirectory(prefix=f"{name}-") as corpus:
        generator = root / f"{name.removesuffix('_fuzz')}_seeds.py"
        if generator.exists():
            spec = importlib.util.spec_from_file_location("seeds", generator)
            module = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(module)
            for i, seed in enumerate(module.seeds()):
                pathlib.Path(corpus, f"seed-{i:04d}").write_bytes(seed)
        cmd = [str(binary), corpus, f"-max_total_time={seconds}", "-max_len=65536",
               "-rss_limit_mb=4096", "-print_final_stats=0"]
        print("fuzz:", " ".join(cmd), flush=True)
        result = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if result.returncode != 0:
            print(result.stderr[-20000:], file=sys.stderr)
            failed.append(name)
print(f"fuzz targets: {len(targets) - len(failed)} clean, {len(failed)} with findings")
sys.exit(1 if failed else 0)
