"""Seeds for the native text round-trip fuzzer: the reader fuzzer's seeds and the rich test document."""
import importlib.util
import pathlib

here = pathlib.Path(__file__).resolve().parent


def seeds():
    spec = importlib.util.spec_from_file_location("text_parser_seeds", here / "text_parser_seeds.py")
    parser_seeds = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(parser_seeds)
    yield from parser_seeds.seeds()
    yield (here.parent / "tests" / "python" / "data" / "rich.zorva").read_bytes()
