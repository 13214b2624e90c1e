"""The XML decoder's encoding tables are what their generator writes."""

import pathlib
import subprocess
import sys

XML_SOURCES = pathlib.Path(__file__).resolve().parents[2] / "format" / "src" / "xml"


def test_encoding_tables_match_their_generator():
    generated = subprocess.run(
        [sys.executable, str(XML_SOURCES / "gen_encoding_tables.py")],
        check=True,
        capture_output=True,
    ).stdout
    assert generated == (XML_SOURCES / "encoding_tables.inc").read_bytes()
