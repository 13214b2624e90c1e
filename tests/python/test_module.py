"""The module as Python sees it: start-up, registration order, text signatures, argument matching and the
class objects."""
import importlib
import sys

import pytest

import zorva._interchange_native as native
from zorva.data.structure import Data

NAMES = [
    "detect_archive_path", "detect_archive_bytes", "Reader", "convert_interchange",
    "export_base_interchange", "export_stream_interchange", "detect_text_path", "detect_text_bytes",
    "IdentityRegistry", "structural_json_path", "JsonReader", "json_object_roots", "ZorvaReader",
    "ZorvaWriter", "materialize_interchange", "materialize_interchange_bytes", "detect_placeholders",
    "project_placeholders", "project_data_placeholders", "resolve_data_placeholders",
    "literalize_data_placeholders", "canonicalize_placeholders", "reform_placeholders", "PoReader",
    "materialize_po", "export_base_po", "export_base_po_interchange", "xliff_plural", "CsvReader",
    "backend_version",
]
CLASSES = ["Reader", "IdentityRegistry", "JsonReader", "ZorvaReader", "ZorvaWriter", "PoReader", "CsvReader"]

P = ("syntaxes=None, gettext_flags=None, auto_detect=True, max_input_bytes=None, max_occurrences=None, "
     "max_placeholder_bytes=None, max_nesting=None")

# Text signatures of every function and class (the constructor), as users see them.
SIGNATURES = {
    "detect_archive_path": "(path)",
    "detect_archive_bytes": "(data)",
    "convert_interchange": '(source_path, target_path, input_format, output_format, source_language=None, '
                           'target_language=None, mode="full", copy_if_same=False)',
    "export_base_interchange": "(document, target_path, output_format)",
    "export_stream_interchange": "(document, target_path, output_format)",
    "detect_text_path": "(path, json_hint=False)",
    "detect_text_bytes": "(data)",
    "structural_json_path": "(path)",
    "json_object_roots": "(path)",
    "materialize_interchange": '(path, format_name, source_language=None, target_language=None, domain=None, '
                               'mode="full", runtime_placeholders=False, inline_placeholders=False, '
                               'syntaxes=None)',
    "materialize_interchange_bytes": '(data, format_name, source_language=None, target_language=None, '
                                     'domain=None, mode="full", runtime_placeholders=True, '
                                     'inline_placeholders=True, syntaxes=None)',
    "detect_placeholders": f"(text, {P})",
    "project_placeholders": f"(text, {P})",
    "project_data_placeholders": "(data, runtime_placeholders=True, inline_placeholders=True, "
                                 f"project_targets=True, {P})",
    "resolve_data_placeholders": "(data)",
    "literalize_data_placeholders": "(data)",
    "canonicalize_placeholders": f"(text, {P})",
    "reform_placeholders": f"(candidate_source, candidate_target, query_source, {P})",
    "materialize_po": '(path, source_locale=None, target_locale=None, mode="auto")',
    "export_base_po": '(document, target_path, mode="auto")',
    "export_base_po_interchange": "(document, target_path, output_format)",
    "xliff_plural": "(extensions)",
    "backend_version": "()",
    "Reader": '(path, format_name, source_language=None, target_language=None, mode="full")',
    "IdentityRegistry": "()",
    "JsonReader": "(path, source_root=None, targets=..., selected_target=None)",
    "ZorvaReader": "(path)",
    "ZorvaWriter": "(path, source_locale, target_locale, target_locales, format_version, export_origin, "
                   "export_timestamp, source_language, target_language, target_languages, extensions)",
    "PoReader": '(path, source_locale=None, target_locale=None, mode="auto")',
    "CsvReader": "(path)",
}

METHOD_SIGNATURES = {
    "Reader": {
        "read_batch": "($self, batch_size=...)",
        "read_data_batch": "($self, batch_size=..., runtime_placeholders=False, inline_placeholders=False, "
                           "syntaxes=None, domain=None)",
        "read_row_batch": '($self, fields, source_language="", target_language="", domain="", '
                          "runtime_placeholders=True, inline_placeholders=True, syntaxes=None, batch_size=...)",
        "close": "($self)",
    },
    "IdentityRegistry": {
        "resolve": "($self, preferred)",
        "resolve_path": "($self, path)",
        "tmx": "($self, raw)",
        "xliff": "($self, raw, parent, resource, v2)",
        "resolve_tabular": "($self, row, index, id_column, format_label)",
    },
    "JsonReader": {
        "read_batch": "($self, runtime_placeholders=False, inline_placeholders=False, syntaxes=None, "
                      "batch_size=256)",
        "close": "($self)",
    },
    "ZorvaReader": {
        "read_batch": "($self, batch_size=...)",
        "read_target_batch": "($self, locale, legacy_locale=None, include_missing=True, batch_size=...)",
        "close": "($self)",
    },
    "ZorvaWriter": {
        "write": "($self, unit_id, data)",
        "write_batch": "($self, items, resolve_placeholders=True)",
        "close": "($self)",
        "abort": "($self)",
    },
    "PoReader": {"read_batch": "($self, batch_size=...)", "close": "($self)"},
    "CsvReader": {
        "configure": "($self, layout)",
        "read_batch": "($self, target_locale=None, runtime_placeholders=False, inline_placeholders=False, "
                      "syntaxes=None, batch_size=256)",
        "read_target_batch": "($self, batch_size=256)",
        "close": "($self)",
    },
}

ATTRIBUTES = {
    "Reader": ["closed", "version", "source_locale", "target_locale", "source_language", "target_language",
               "target_locales", "target_languages", "export_origin", "export_timestamp", "extensions"],
    "IdentityRegistry": [],
    "JsonReader": ["closed"],
    "ZorvaReader": ["closed", "source_locale", "target_locale", "target_locales", "format_version",
                    "export_origin", "export_timestamp", "source_language", "target_language",
                    "target_languages", "extensions"],
    "ZorvaWriter": ["closed"],
    "PoReader": ["closed", "source_locale", "target_locale", "source_language", "target_language",
                 "target_locales", "target_languages", "export_origin", "export_timestamp", "extensions"],
    "CsvReader": ["first_row", "closed"],
}


def test_all_lists_the_thirty_names_in_registration_order():
    assert native.__all__ == NAMES
    assert len(set(native.__all__)) == 30


def test_module_holds_only_its_objects_and_what_cpython_sets():
    extra = set(vars(native)) - set(NAMES) - {"__all__"}
    assert extra <= {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__", "__builtins__"}
    assert native.__doc__ == ""
    assert native.__name__ == "zorva._interchange_native"


def test_backend_version():
    assert native.backend_version() == "0.5.4"
    with pytest.raises(TypeError):
        native.backend_version(1)


@pytest.mark.parametrize("name", sorted(SIGNATURES))
def test_text_signature(name):
    obj = getattr(native, name)
    assert obj.__text_signature__ == SIGNATURES[name]
    assert not obj.__doc__  # the docstring holds the signature and nothing after it


@pytest.mark.parametrize("cls,method", [(c, m) for c, ms in METHOD_SIGNATURES.items() for m in ms])
def test_method_text_signature(cls, method):
    obj = getattr(getattr(native, cls), method)
    assert obj.__text_signature__ == METHOD_SIGNATURES[cls][method]
    assert not obj.__doc__


@pytest.mark.parametrize("cls", CLASSES)
def test_class_has_exactly_its_methods_and_read_only_attributes(cls):
    klass = getattr(native, cls)
    own = {k for k in vars(klass) if not k.startswith("__")}
    assert own == set(METHOD_SIGNATURES[cls]) | set(ATTRIBUTES[cls])
    for attribute in ATTRIBUTES[cls]:
        descriptor = vars(klass)[attribute]
        assert type(descriptor).__name__ == "getset_descriptor"
        assert descriptor.__doc__ is None


@pytest.mark.parametrize("name", NAMES)
def test_every_object_belongs_to_the_module(name):
    assert getattr(native, name).__module__ == "zorva._interchange_native"


@pytest.mark.parametrize("cls", CLASSES)
def test_class_objects_are_final_heap_types_without_dict_or_weakrefs(cls):
    klass = getattr(native, cls)
    assert type(klass).__name__ == "type"
    assert klass.__name__ == klass.__qualname__ == cls
    assert klass.__bases__ == (object,)
    assert klass.__dictoffset__ == 0
    assert klass.__weakrefoffset__ == 0
    assert not klass.__flags__ & (1 << 14)  # no garbage-collector support: instances hold no Python objects
    with pytest.raises(TypeError, match="not an acceptable base type"):
        type("Sub", (klass,), {})


def test_reimport_builds_a_new_module_around_the_same_classes():
    first = sys.modules.pop("zorva._interchange_native")
    package = sys.modules["zorva"]
    try:
        second = importlib.import_module("zorva._interchange_native")
        assert second is not first
        assert second.__all__ == NAMES
        for cls in CLASSES:
            assert getattr(second, cls) is getattr(first, cls)
        assert second.detect_placeholders is not first.detect_placeholders
    finally:
        sys.modules["zorva._interchange_native"] = first
        package._interchange_native = first


W = "ZorvaWriter.__new__()"

# (callable, args, kwargs, message) for calls refused while matching arguments.
MATCH_ERRORS = [
    (native.ZorvaReader, (), {"path": "a", "x": 1}, "ZorvaReader.__new__() got an unexpected keyword argument 'x'"),
    (native.convert_interchange, ("a", "b"), {},
     "convert_interchange() missing 2 required positional arguments: 'input_format' and 'output_format'"),
    (native.convert_interchange, ("a",), {},
     "convert_interchange() missing 3 required positional arguments: 'target_path', 'input_format', and "
     "'output_format'"),
    (native.convert_interchange, (), {"source_path": "a", "input_format": "po"},
     "convert_interchange() missing 2 required positional arguments: 'target_path' and 'output_format'"),
    (native.detect_archive_path, (), {}, "detect_archive_path() missing 1 required positional argument: 'path'"),
    (native.detect_archive_path, ("a", "b"), {}, "detect_archive_path() takes 1 positional arguments but 2 were given"),
    (native.detect_text_path, ("a", True, 3), {},
     "detect_text_path() takes from 1 to 2 positional arguments but 3 were given"),
    (native.IdentityRegistry, (1,), {}, "IdentityRegistry.__new__() takes 0 positional arguments but 1 was given"),
    (native.IdentityRegistry, (), {"x": 1}, "IdentityRegistry.__new__() got an unexpected keyword argument 'x'"),
    (native.detect_text_path, ("a",), {"path": "b"}, "detect_text_path() got multiple values for argument 'path'"),
    (native.detect_text_path, ("a",), {"Path": "b"}, "detect_text_path() got an unexpected keyword argument 'Path'"),
    (native.Reader, ("a",), {}, "Reader.__new__() missing 1 required positional argument: 'format_name'"),
    (native.ZorvaWriter, ("p", "en"), {},
     f"{W} missing 9 required positional arguments: 'target_locale', 'target_locales', 'format_version', "
     "'export_origin', 'export_timestamp', 'source_language', 'target_language', 'target_languages', and "
     "'extensions'"),
    # keyword errors come before missing arguments
    (native.convert_interchange, (), {"bogus": 1}, "convert_interchange() got an unexpected keyword argument 'bogus'"),
    # surplus positional arguments come before keyword errors
    (native.detect_text_bytes, (b"", b""), {"bogus": 1}, "detect_text_bytes() takes 1 positional arguments but 2 were given"),
]


@pytest.mark.parametrize("fn,args,kwargs,message", MATCH_ERRORS)
def test_argument_matching_errors(fn, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        fn(*args, **kwargs)
    assert str(info.value) == message
    assert not getattr(info.value, "__notes__", None)


class StrSub(str):
    pass


# (callable, args, kwargs, exception, message, parameter) for conversion failures; each carries the note.
CONVERSION_ERRORS = [
    (native.detect_text_path, (5,), {}, TypeError, "'int' object is not an instance of 'str'", "path"),
    (native.detect_text_path, (None,), {}, TypeError, "'None' is not an instance of 'str'", "path"),
    (native.detect_text_path, (b"a",), {}, TypeError, "'bytes' object is not an instance of 'str'", "path"),
    (native.detect_text_path, ("a",), {"json_hint": 1}, TypeError, "'int' object is not an instance of 'bool'",
     "json_hint"),
    (native.detect_text_path, ("a",), {"json_hint": None}, TypeError, "'None' is not an instance of 'bool'",
     "json_hint"),
    (native.detect_archive_bytes, (bytearray(b"PK"),), {}, TypeError,
     "'bytearray' object is not an instance of 'bytes'", "data"),
    (native.detect_placeholders, ("x",), {"syntaxes": "c"}, TypeError, "Can't extract `str` to `Vec`", "syntaxes"),
    (native.detect_placeholders, ("x",), {"syntaxes": 5}, TypeError, "'int' object is not an instance of 'Sequence'",
     "syntaxes"),
    (native.detect_placeholders, ("x",), {"syntaxes": ["c", 1]}, TypeError, "'int' object is not an instance of 'str'",
     "syntaxes"),
    (native.detect_placeholders, ("x",), {"max_nesting": -1}, OverflowError, None, "max_nesting"),
    (native.detect_placeholders, ("x",), {"max_occurrences": 2**64}, OverflowError, None, "max_occurrences"),
    (native.detect_placeholders, ("x",), {"max_input_bytes": 1.5}, TypeError, None, "max_input_bytes"),
    (native.detect_placeholders, ("\ud800",), {}, UnicodeEncodeError, None, "text"),
    (native.reform_placeholders, ("a", "b", 3), {}, TypeError, "'int' object is not an instance of 'str'",
     "query_source"),
    (native.project_data_placeholders, (Data("x"),), {"project_targets": 0}, TypeError,
     "'int' object is not an instance of 'bool'", "project_targets"),
    (native.JsonReader, ("a",), {"targets": "de.json"}, TypeError, "Can't extract `str` to `Vec`", "targets"),
    (native.JsonReader, ("a", None, None), {}, TypeError, "'None' is not an instance of 'Sequence'", "targets"),
]


@pytest.mark.parametrize("fn,args,kwargs,exc,message,param", CONVERSION_ERRORS)
def test_conversion_errors_keep_their_class_and_name_the_parameter(fn, args, kwargs, exc, message, param):
    with pytest.raises(exc) as info:
        fn(*args, **kwargs)
    assert type(info.value) is exc
    if message is not None:
        assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_first_failing_argument_is_reported():
    with pytest.raises(TypeError) as info:
        native.detect_text_path(1, json_hint=2)
    assert info.value.__notes__ == ["while processing 'path'"]
