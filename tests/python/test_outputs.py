"""Every writing entry point replaces a regular-file target whole or not at all: a decline, a
failure part-way, a write error or a killed process leave the target exactly as it was (absent, or
with its content and permission bits) and no temporary file beside it."""
import os
import signal
import stat
import subprocess
import sys
import tempfile
import textwrap

import pytest

from zorva import _interchange_native as native
from zorva.data.structure import BaseStructure, Data, Plural, TargetData

UNITS = 1500  # enough to pass the 64 KiB buffer and a 64 KiB file system


def unit_text(i):
    return f"source {i} " + "x" * 60, f"target {i} " + "y" * 60


def base_doc(extra=None, input_format=None):
    data = {f"u{i}": Data(*unit_text(i)) for i in range(UNITS)}
    data.update(extra or {})
    extensions = {"input_format": input_format} if input_format else {}
    return BaseStructure("en", "de", data, ("de",), extensions=extensions)


def stream_doc(extra=()):
    doc = base_doc(input_format="docx")
    doc.items = iter([*((k, v) for k, v in doc.data.items()), *extra])
    return doc


def xliff_units(count, tail=""):
    units = "".join(
        f'<trans-unit id="u{i}"><source>{unit_text(i)[0]}</source><target>{unit_text(i)[1]}'
        "</target></trans-unit>" for i in range(count))
    return (
        '<?xml version="1.0" encoding="UTF-8"?><xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" '
        'version="1.2"><file original="f" datatype="po" source-language="en" target-language="de">'
        f"<body>{units}{tail}</body></file></xliff>\n")


def po_entries(count, tail=""):
    entries = "".join(f'msgid "{unit_text(i)[0]}"\nmsgstr "{unit_text(i)[1]}"\n\n' for i in range(count))
    return 'msgid ""\nmsgstr ""\n"Language: de\\n"\n\n' + entries + tail


def source_file(directory, name, text):
    path = os.path.join(directory, name)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)
    return path


def zorva_writer(target, units=UNITS, extra=()):
    writer = native.ZorvaWriter(target, "en", "de", ["de"], "0.1", "", "", None, None, [], {})
    writer.write_batch([*((f"u{i}", Data(*unit_text(i))) for i in range(units)), *extra])
    return writer.close()


def zorva_aborted(target):
    writer = native.ZorvaWriter(target, "en", "de", ["de"], "0.1", "", "", None, None, [], {})
    writer.write_batch([(f"u{i}", Data(*unit_text(i))) for i in range(UNITS)])
    return writer.abort()


def convert(source, input_format, output_format, **kwargs):
    return lambda target: native.convert_interchange(source, target, input_format, output_format,
                                                     **kwargs)


# Each entry point as a function of the directory that holds its sources; the function takes the
# target path.
ENTRY_POINTS = {
    "ZorvaWriter": lambda d: zorva_writer,
    "export_base_interchange xliff": lambda d: lambda t: native.export_base_interchange(
        base_doc(), t, "xliff"),
    "export_base_interchange tmx": lambda d: lambda t: native.export_base_interchange(
        base_doc(), t, "tmx"),
    "export_stream_interchange": lambda d: lambda t: native.export_stream_interchange(
        stream_doc(), t, "xliff"),
    "export_base_po": lambda d: lambda t: native.export_base_po(base_doc(), t),
    "export_base_po_interchange": lambda d: lambda t: native.export_base_po_interchange(
        base_doc(input_format="po"), t, "tmx"),
    "convert po to xliff": lambda d: convert(source_file(d, "in.po", po_entries(UNITS)), "po",
                                             "xliff", mode="gettext"),
    "convert xliff to po": lambda d: convert(source_file(d, "in.xlf", xliff_units(UNITS)),
                                             "xliff", "po"),
    "convert xliff to tmx": lambda d: convert(source_file(d, "in.xlf", xliff_units(UNITS)),
                                              "xliff", "tmx"),
    "convert copy_if_same": lambda d: convert(source_file(d, "in.xlf", xliff_units(UNITS)),
                                              "xliff", "xliff", copy_if_same=True),
}

PLURAL = Data("s", targets={"de": TargetData("t", plural=Plural())})
CONTROL = Data("bad \x01", "t")

# Calls that decline (None) or fail after the output was opened, with their outcome today.
UNFINISHED = [
    ("ZorvaWriter abort", lambda d: zorva_aborted, None),
    ("ZorvaWriter duplicate id",
     lambda d: lambda t: zorva_writer(t, extra=[("u1", Data("again"))]),
     (ValueError, 'duplicate key "u1" in document.units')),
    ("export_base_interchange declines a plural unit",
     lambda d: lambda t: native.export_base_interchange(base_doc({"z": PLURAL}), t, "xliff"), None),
    ("export_base_interchange declines a control character",
     lambda d: lambda t: native.export_base_interchange(base_doc({"z": CONTROL}), t, "tmx"), None),
    ("export_base_interchange fails on a unit that is not Data",
     lambda d: lambda t: native.export_base_interchange(base_doc({"z": 3}), t, "xliff"),
     (AttributeError, "'int' object has no attribute 'source'")),
    ("export_stream_interchange refuses a control character",
     lambda d: lambda t: native.export_stream_interchange(stream_doc([("z", CONTROL)]), t, "xliff"),
     (ValueError, 'Office unit "z" contains a character not permitted in XML 1.0')),
    ("convert xliff to xliff declines a unit with resname",
     lambda d: convert(source_file(d, "in.xlf", xliff_units(
         UNITS, '<trans-unit id="r" resname="n"><source>s</source></trans-unit>')),
         "xliff", "xliff"), None),
    ("convert xliff to tmx declines a plural unit",
     lambda d: convert(source_file(d, "in.xlf", xliff_units(
         UNITS, '<group restype="x-gettext-plurals"><trans-unit id="p[0]"><source>a</source>'
                '</trans-unit><trans-unit id="p[1]"><source>b</source></trans-unit></group>')),
         "xliff", "tmx"), None),
    ("convert xliff to po fails on a broken unit",
     lambda d: convert(source_file(d, "in.xlf", xliff_units(
         UNITS, '<trans-unit id="x"><source>&bogus;</source></trans-unit>')), "xliff", "po"),
     (ValueError, "unresolved XML entity reference: &bogus;")),
    ("convert po to tmx fails on a control character",
     lambda d: convert(source_file(d, "in.po", po_entries(UNITS, 'msgid "bad\x02"\nmsgstr ""\n')),
                       "po", "tmx", mode="gettext"),
     (ValueError, "PO msgid contains U+0002, which is not permitted in XML 1.0")),
    ("convert copy_if_same fails on a broken document",
     lambda d: convert(source_file(d, "in.xlf", xliff_units(UNITS).replace("</body>", "</bdy>")),
                       "xliff", "xliff", copy_if_same=True),
     (ValueError, None)),
]


def outcome(function, target):
    """The return value, or the type and message of the exception raised."""
    try:
        return ("returned", function(target))
    except Exception as error:  # noqa: BLE001 - the outcome is compared as a value
        return ("raised", type(error), str(error))


def snapshot(directory):
    """Every file of the directory with its content and permission bits."""
    files = {}
    for name in os.listdir(directory):
        path = os.path.join(directory, name)
        with open(path, "rb") as handle:
            files[name] = (handle.read(), stat.S_IMODE(os.stat(path).st_mode))
    return files


@pytest.fixture(params=["absent", "existing"])
def target_state(request):
    return request.param


def prepare_target(directory, state):
    target = os.path.join(directory, "out")
    if state == "existing":
        with open(target, "wb") as out:
            out.write(b"the user's file\n")
        os.chmod(target, 0o640)
    return target


@pytest.mark.parametrize("name, make, expected", UNFINISHED, ids=[c[0] for c in UNFINISHED])
def test_unfinished_output_leaves_the_target_as_it_was(tmp_path, target_state, name, make, expected):
    work = tmp_path / "work"
    work.mkdir()
    function = make(str(tmp_path))
    target = prepare_target(str(work), target_state)
    before = snapshot(work)
    result = outcome(function, target)
    if expected is None:
        assert result == ("returned", None)
    else:
        kind, message = expected
        assert result[0] == "raised" and result[1] is kind, result
        if message is not None:
            assert result[2].endswith(message), result  # PO errors begin with the file and line
    assert snapshot(work) == before
    # The same call writing to a device gives the same answer: the outcome does not depend on how
    # the output is written.
    assert outcome(make(str(tmp_path)), os.devnull)[:2] == result[:2]


@pytest.fixture
def small_fs(tmp_path):
    """A directory on a 64 KiB tmpfs (needs the right to mount)."""
    mount_point = tmp_path / "small"
    mount_point.mkdir()
    try:
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(mount_point)],
                              capture_output=True)
    except OSError:
        pytest.skip("mount is not available")
    if done.returncode != 0:
        pytest.skip("cannot mount a small file system here")
    yield str(mount_point)
    subprocess.run(["umount", str(mount_point)], check=True)


@pytest.mark.parametrize("name", list(ENTRY_POINTS))
def test_write_error_leaves_the_target_as_it_was(tmp_path, small_fs, target_state, name):
    function = ENTRY_POINTS[name](str(tmp_path))
    target = prepare_target(small_fs, target_state)
    before = snapshot(small_fs)
    result = outcome(function, target)
    assert result[0] == "raised" and issubclass(result[1], OSError), result
    assert "No space left on device" in result[2]
    assert snapshot(small_fs) == before


@pytest.mark.parametrize("name", list(ENTRY_POINTS))
def test_finished_output_replaces_the_target_keeping_its_mode(tmp_path, name):
    function = ENTRY_POINTS[name](str(tmp_path))
    work = tmp_path / "work"
    work.mkdir()
    fresh = str(work / "fresh")
    assert outcome(function, fresh)[0] == "returned"
    umask = os.umask(0)
    os.umask(umask)
    expected_mode = 0o666 & ~umask
    if name == "convert copy_if_same":
        expected_mode = stat.S_IMODE(os.stat(tmp_path / "in.xlf").st_mode)
    assert stat.S_IMODE(os.stat(fresh).st_mode) == expected_mode

    # An existing file, reached through a symbolic link: the link stays, the file it names gets
    # the same bytes and keeps its permission bits (copy_if_same gives the source's).
    target = prepare_target(str(work), "existing")
    os.symlink("out", work / "link")
    assert outcome(function, str(work / "link")) == outcome(function, fresh)
    assert os.path.islink(work / "link")
    with open(target, "rb") as replaced, open(fresh, "rb") as written:
        assert replaced.read() == written.read()
    if name != "convert copy_if_same":
        expected_mode = 0o640
    assert stat.S_IMODE(os.stat(target).st_mode) == expected_mode
    assert sorted(os.listdir(work)) == ["fresh", "link", "out"]


def test_two_writers_on_one_path_keep_the_closed_one(tmp_path):
    path = str(tmp_path / "doc.zorva")
    header = ("en", "de", ["de"], "0.1", "", "", None, None, [], {})
    first = native.ZorvaWriter(path, *header)
    first.write("one", Data("first"))
    second = native.ZorvaWriter(path, *header)
    second.write("two", Data("second"))
    assert second.close() is None
    written = open(path, "rb").read()
    del first
    assert open(path, "rb").read() == written
    assert b'unit "two"' in written and b'unit "one"' not in written
    assert os.listdir(tmp_path) == ["doc.zorva"]


KILLED = {
    "ZorvaWriter": """
        writer = native.ZorvaWriter(target, "en", "de", ["de"], "0.1", "", "", None, None, [], {})
        writer.write_batch(units)
        ready()
    """,
    "export_stream_interchange": """
        def items():
            yield from units
            ready()
        doc = BaseStructure("en", "de", {}, ("de",), extensions={"input_format": "docx"})
        doc.items = items()
        native.export_stream_interchange(doc, target, "xliff")
    """,
}


@pytest.mark.parametrize("name", list(KILLED))
def test_killed_writer_leaves_the_directory_as_it_was(tmp_path, target_state, name):
    work = tmp_path / "work"
    work.mkdir()
    target = prepare_target(str(work), target_state)
    before = snapshot(work)
    script = textwrap.dedent("""
        import sys, time
        from zorva import _interchange_native as native
        from zorva.data.structure import BaseStructure, Data
        target = sys.argv[1]
        units = [(f"u{i}", Data(f"source {i} " + "x" * 60, "t")) for i in range(5000)]
        def ready():
            print("ready", flush=True)
            time.sleep(60)
    """) + textwrap.dedent(KILLED[name])
    child = subprocess.Popen([sys.executable, "-c", script, target], stdout=subprocess.PIPE,
                             env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    try:
        assert child.stdout.readline() == b"ready\n"
    finally:
        child.send_signal(signal.SIGKILL)
        child.wait()
        child.stdout.close()
    assert child.returncode == -signal.SIGKILL
    assert snapshot(work) == before


def test_a_directory_that_forbids_replacing_is_named(tmp_path):
    """A file the process may write but not replace, because no file can be created beside it."""
    directory = tempfile.mkdtemp(dir="/tmp")
    try:
        target = os.path.join(directory, "out")
        with open(target, "wb") as out:
            out.write(b"kept")
        os.chmod(target, 0o666)
        script = textwrap.dedent("""
            import sys
            from zorva import _interchange_native as native
            from zorva.data.structure import BaseStructure, Data
            doc = BaseStructure("en", "de", {"a": Data("x")}, ("de",))
            for call in (lambda: native.ZorvaWriter(sys.argv[1], "en", "de", ["de"], "0.1", "", "",
                                                    None, None, [], {}),
                         lambda: native.export_base_interchange(doc, sys.argv[1], "xliff")):
                try:
                    call()
                except OSError as error:
                    print(type(error).__name__, error)
        """)
        env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
        if os.geteuid() == 0:
            os.chmod(directory, 0o755)
            run = dict(user=65534, group=65534, extra_groups=[])
        else:
            os.chmod(directory, 0o555)
            run = {}
        done = subprocess.run([sys.executable, "-c", script, target], capture_output=True,
                              text=True, env=env, **run)
        message = (f'cannot replace "out" in the directory "{directory}": Permission denied '
                   "(os error 13)")
        assert done.stdout == f"PermissionError {message}\nOSError {message}\n", done.stderr
        assert open(target, "rb").read() == b"kept"
        assert os.listdir(directory) == ["out"]
    finally:
        os.chmod(directory, 0o700)
        os.unlink(os.path.join(directory, "out"))
        os.rmdir(directory)
