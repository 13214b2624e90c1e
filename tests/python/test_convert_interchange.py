"""convert_interchange: file-to-file conversion among PO, XLIFF and TMX."""
import pytest

from zorva import _interchange_native as native

convert = native.convert_interchange


# ---- arguments and declines


@pytest.mark.parametrize("mode", ["full", "no mode at all", "gettext"])
def test_po_to_po_declines_without_touching_anything(tmp_path, mode):
    target = tmp_path / "out.po"
    assert convert(str(tmp_path / "missing.po"), str(target), "po", "po", mode=mode) is None
    assert not target.exists()


@pytest.mark.parametrize(
    "input_format, output_format, mode, message",
    [
        ("po", "xliff", "full",
         "PO mode must be 'auto', 'gettext', 'source', or 'target_as_source', got \"full\""),
        ("po", "XLIFF", "gettext", "format_name must be 'tmx' or 'xliff', got \"XLIFF\""),
        ("po", "json", "nonsense", "format_name must be 'tmx' or 'xliff', got \"json\""),
        ("XLIFF", "po", "full", "format_name must be 'tmx' or 'xliff', got \"XLIFF\""),
        ("xliff", "po", "gettext", "mode must be 'full', 'text', or 'text_status', got \"gettext\""),
        ("csv", "json", "full", "format_name must be 'tmx' or 'xliff', got \"csv\""),
        ("tmx", "TMX", "full", "format_name must be 'tmx' or 'xliff', got \"TMX\""),
        ("tmx", "xliff", "auto", "mode must be 'full', 'text', or 'text_status', got \"auto\""),
    ],
)
def test_argument_errors_come_first(tmp_path, input_format, output_format, mode, message):
    target = tmp_path / "out"
    with pytest.raises(ValueError) as raised:
        convert(str(tmp_path / "missing"), str(target), input_format, output_format, mode=mode)
    assert raised.value.args == (message,)
    assert not target.exists()


def test_po_input_needs_an_explicit_mode(tmp_path):
    with pytest.raises(ValueError, match="got \"full\""):
        convert(str(tmp_path / "a.po"), str(tmp_path / "b.xlf"), "po", "xliff")


@pytest.mark.parametrize(
    "kwargs, name",
    [
        ({"source_language": 1}, "source_language"),
        ({"target_language": b"de"}, "target_language"),
        ({"mode": None}, "mode"),
        ({"copy_if_same": 1}, "copy_if_same"),
    ],
)
def test_argument_types(tmp_path, kwargs, name):
    with pytest.raises(TypeError) as raised:
        convert(str(tmp_path / "a"), str(tmp_path / "b"), "po", "po", **kwargs)
    assert raised.value.__notes__ == [f"while processing '{name}'"]
