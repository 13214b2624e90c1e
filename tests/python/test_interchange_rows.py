"""Reader.read_row_batch and Reader.read_data_batch."""
import pytest

import zorva.data.structure as structure
from zorva import _interchange_native as native
from zorva.data.structure import Data, TranslationStatus

ALL_FIELDS = ["source", "target", "domain", "status", "unit_id", "project", "resource",
              "source_locale", "target_locale", "source_language", "target_language"]


def tmx(units, srclang="en", tail=b"</body></tmx>"):
    """A TMX document; each unit is (tuid, source, [(lang, text or None for an empty seg)], extra
    tu content)."""
    out = [b'<?xml version="1.0"?><tmx version="1.4"><header srclang="' + srclang.encode()
           + b'" datatype="plaintext" segtype="sentence" adminlang="en" o-tmf="x" '
           b'creationtool="t" creationtoolversion="1"/><body>']
    for tuid, source, targets, extra in units:
        out.append(f'<tu tuid="{tuid}">{extra}<tuv xml:lang="en"><seg>{source}</seg></tuv>'.encode())
        for lang, text in targets:
            out.append(f'<tuv xml:lang="{lang}"><seg>{text or ""}</seg></tuv>'.encode())
        out.append(b"</tu>")
    out.append(tail)
    return b"".join(out)


def plain_units(n, start=0):
    return [(f"t{i}", f"s{i}", [("de", f"d{i}")], "") for i in range(start, start + n)]


@pytest.fixture
def open_reader(tmp_path):
    def make(content, format_name="tmx", **kwargs):
        path = tmp_path / "doc.xml"
        path.write_bytes(content)
        return native.Reader(str(path), format_name, **kwargs)
    return make


def test_data_batches_are_capped_at_64_units(open_reader):
    reader = open_reader(tmx(plain_units(100)))
    sizes = [len(reader.read_data_batch(batch_size=1000)) for _ in range(4)]
    assert sizes == [64, 36, 0, 0]
    assert reader.closed


def test_data_batch_units(open_reader):
    reader = open_reader(tmx([("t1", "Hello %s", [("de", "Hallo %s")], "")]))
    [(unit_id, data)] = reader.read_data_batch()
    assert unit_id == "t1"
    assert type(data) is Data
    assert (data.source, data.target) == ("Hello %s", None)
    assert data.targets["de"].text == "Hallo %s"
    assert data.extensions["unit_id"] == "t1"
    assert data.tags is None


def test_data_batch_projection_and_domain(open_reader):
    reader = open_reader(tmx([("t1", "Hello %s", [("de", "Hallo %s")], "")]))
    [(_, data)] = reader.read_data_batch(runtime_placeholders=True, domain="ui")
    assert "ZORVA_P" in data.source and "ZORVA_P" in data.targets["de"].text
    assert data.extensions["domain"] == "ui"


@pytest.mark.parametrize("method", ["read_data_batch", "read_row_batch"])
def test_batch_size_range(open_reader, method):
    reader = open_reader(tmx(plain_units(3)))
    call = getattr(reader, method)
    args = (["source"],) if method == "read_row_batch" else ()
    for size in (0, 16385):
        with pytest.raises(ValueError, match="^batch_size must be between 1 and 16384$"):
            call(*args, batch_size=size)
    assert len(call(*args, batch_size=16384)) == 3


def test_rows_of_a_unit_with_several_targets(open_reader):
    content = tmx([("t1", "Hello", [("de-DE", "Hallo"), ("fr-FR", "Bonjour")], "")])
    for request, expected in [("", [("Hallo", "de-DE", "de"), ("Bonjour", "fr-FR", "fr")]),
                              ("de", [("Hallo", "de-DE", "de")]),
                              ("de-AT", [])]:
        reader = open_reader(content)
        rows = reader.read_row_batch(["target", "target_locale", "target_language"],
                                     target_language=request)
        assert [tuple(r.values()) for r in rows] == expected, request


def test_all_fields_of_a_row(open_reader):
    reader = open_reader(tmx([("t1", "Hello", [("de-DE", "Hallo")], "")]))
    [row] = reader.read_row_batch(ALL_FIELDS, source_language="EN_gb", domain="ui")
    assert list(row) == ALL_FIELDS
    assert row == {"source": "Hello", "target": "Hallo", "domain": "ui", "status": "unknown",
                   "unit_id": "t1", "project": "", "resource": "", "source_locale": "en",
                   "target_locale": "de-DE", "source_language": "en",
                   "target_language": "de"}


def test_bare_row_and_untranslated_units(open_reader):
    content = tmx([("t1", "Hello", [], "")])
    rows = open_reader(content).read_row_batch(["target", "target_locale", "target_language"])
    assert rows == [{"target": "", "target_locale": "", "target_language": ""}]
    # With a requested language the unit gives no row, and the call returns only at the end.
    assert open_reader(content).read_row_batch(["source"], target_language="de") == []


def test_row_of_an_empty_target_takes_the_units_status(open_reader):
    prop = '<prop type="x-status">Approved</prop>'
    reader = open_reader(tmx([("t1", "Hello", [("fr", None)], prop)]), mode="text_status")
    rows = reader.read_row_batch(["target", "status", "target_locale"])
    assert rows == [{"target": "", "status": "approved", "target_locale": "fr"}]


def test_primary_target_is_not_listed_twice(open_reader):
    # With the requested target de, a tuv with usage data keeps a targets entry beside the target.
    content = (tmx([("t1", "Hello", [], "")])
               .replace(b"</tu>", b'<tuv xml:lang="de" usagecount="3"><seg>Hallo</seg></tuv></tu>'))
    reader = open_reader(content, target_language="de")
    rows = reader.read_row_batch(["target", "target_locale"])
    assert rows == [{"target": "Hallo", "target_locale": "de"}]


def test_row_fields(open_reader):
    reader = open_reader(tmx(plain_units(2)))
    with pytest.raises(ValueError, match="^unknown dictionary field: targets$"):
        reader.read_row_batch(["source", "targets"])
    with pytest.raises(TypeError):
        reader.read_row_batch("source")
    with pytest.raises(TypeError):
        reader.read_row_batch(["source"], target_language=None)
    # Nothing was read by the failed calls; repeated names are fine, no names give empty rows.
    assert reader.read_row_batch(["unit_id", "unit_id"], batch_size=1) == [{"unit_id": "t0"}]
    assert reader.read_row_batch([]) == [{}]
    assert reader.read_row_batch([]) == []


def test_rows_skip_fills_without_rows(open_reader):
    units = [(f"x{i}", f"s{i}", [("fr", "f")], "") for i in range(70)] + plain_units(1)
    reader = open_reader(tmx(units))
    rows = reader.read_row_batch(["unit_id"], target_language="de", batch_size=10)
    assert rows == [{"unit_id": "t0"}]
    assert reader.read_row_batch(["unit_id"], target_language="de") == []


def test_projection_error_after_good_units(open_reader):
    units = plain_units(10) + [("bad", "%s" * 5000, [], "")] + plain_units(5, 10)
    reader = open_reader(tmx(units))
    assert len(reader.read_data_batch(runtime_placeholders=True)) == 10
    with pytest.raises(ValueError) as held:
        reader.read_data_batch()
    assert str(held.value).startswith("ValueError: ")
    # The units after the one that failed follow.
    assert [u for u, _ in reader.read_data_batch()] == [f"t{i}" for i in range(10, 15)]
    assert reader.read_data_batch() == []
    assert reader.read_row_batch(["source"]) == []


def test_projection_error_on_the_first_unit_is_raised_at_once(open_reader):
    reader = open_reader(tmx([("bad", "%s" * 5000, [], "")] + plain_units(3)))
    with pytest.raises(ValueError) as error:
        reader.read_row_batch(["source"])
    assert not str(error.value).startswith("ValueError: ")
    assert reader.read_row_batch(["source"]) == [{"source": f"s{i}"} for i in range(3)]
    assert reader.read_row_batch(["source"]) == []


BAD = ("bad", "%s" * 5000, [], "")


@pytest.mark.parametrize("method", ["data", "rows", "mixed"])
@pytest.mark.parametrize("units", [
    [BAD] + plain_units(3),
    plain_units(2) + [BAD] + plain_units(3, 2),
    plain_units(2) + [BAD] + plain_units(100, 2),
    plain_units(63) + [BAD] + plain_units(1, 63),
    plain_units(64) + [BAD, BAD] + plain_units(2, 64),
    plain_units(3) + [BAD],
], ids=["first", "middle", "middle-of-many", "end-of-fill", "two-after-a-fill", "last"])
def test_units_after_a_projection_error_are_delivered(open_reader, method, units):
    reader = open_reader(tmx(units))
    calls = {
        "data": lambda: [u for u, _ in reader.read_data_batch(runtime_placeholders=True)],
        "rows": lambda: [r["unit_id"] for r in reader.read_row_batch(["unit_id"])],
    }
    delivered, errors = [], 0
    for n in range(20):
        try:
            batch = calls[method if method != "mixed" else ["data", "rows"][n % 2]]()
        except ValueError:
            errors += 1
            continue
        if not batch:
            break
        delivered += batch
    assert delivered == [tuid for tuid, *_ in units if tuid != "bad"]
    assert errors == sum(tuid == "bad" for tuid, *_ in units)
    assert reader.read_batch() == []


def test_reader_error_after_units_is_held_back(open_reader):
    reader = open_reader(tmx(plain_units(3), tail=b"</body></tmx"))
    assert len(reader.read_data_batch()) == 3
    with pytest.raises(ValueError, match="^invalid XML: "):
        reader.read_row_batch(["source"])
    for _ in range(2):
        with pytest.raises(RuntimeError, match="^native interchange reader is closed$"):
            reader.read_data_batch()


def test_closed_reader(open_reader):
    reader = open_reader(tmx(plain_units(1)))
    reader.close()
    with pytest.raises(RuntimeError, match="^native interchange reader is closed$"):
        reader.read_row_batch(["source"])


def broken_data(*args):
    raise KeyError("no Data today")


def test_units_survive_a_failed_conversion(open_reader, monkeypatch):
    reader = open_reader(tmx(plain_units(3), tail=b"</body></tmx"))
    with monkeypatch.context() as patch:
        patch.setattr(structure, "Data", broken_data)
        with pytest.raises(KeyError):
            reader.read_data_batch()
    # The units come back first, then the error held back behind them.
    assert [unit_id for unit_id, _ in reader.read_data_batch()] == ["t0", "t1", "t2"]
    with pytest.raises(ValueError, match="^invalid XML: "):
        reader.read_data_batch()


def test_mixed_batch_methods_share_the_stream(open_reader):
    reader = open_reader(tmx(plain_units(5)))
    assert [u for u, _ in reader.read_data_batch(batch_size=2)] == ["t0", "t1"]
    assert reader.read_row_batch(["unit_id"], batch_size=1) == [{"unit_id": "t2"}]
    assert [t[1] for t in reader.read_batch()] == ["t3", "t4"]


PLURAL_XLIFF = (
    b'<xliff version="1.2"><file original="f" source-language="en" target-language="de" '
    b'datatype="po"><body><group restype="x-gettext-plurals" id="g">'
    b'<trans-unit id="1[0]" approved="yes"><source>one <g id="b">x</g></source>'
    b'<target>eins</target><note>n1</note></trans-unit>'
    b'<trans-unit id="1[1]"><source>many</source><target state="translated">viele</target>'
    b'<note>n2</note></trans-unit></group>'
    b'<trans-unit id="2"><source>s2</source><note from="dev">hello</note></trans-unit>'
    b'</body></file></xliff>')


@pytest.mark.parametrize("content, format_name", [
    (PLURAL_XLIFF, "xliff"),
    (tmx([("t0", "a", [("de", "x")], "<note>n</note>"), ("t1", "b", [], "<prop type='p'>v</prop>")]),
     "tmx"),
])
def test_units_read_by_read_batch_give_their_full_data_later(open_reader, content, format_name):
    # read_batch leaves complex units unconverted; the units it read but did not hand out (the
    # rest of a plural family) still come out of a Data or row batch fully converted.
    expected = open_reader(content, format_name).read_data_batch()
    rows = open_reader(content, format_name).read_row_batch(ALL_FIELDS)
    reader = open_reader(content, format_name)
    assert reader.read_batch(batch_size=1)[0][0] is True
    assert reader.read_data_batch() == expected[1:]
    reader = open_reader(content, format_name)
    reader.read_batch(batch_size=1)
    assert reader.read_row_batch(ALL_FIELDS) == rows[len(rows) - len(expected) + 1:]


def test_fragments_stop_after_a_row_or_data_batch(open_reader):
    note = "<note>n</note>"
    reader = open_reader(tmx([("t0", "a", [], note), ("t1", "b", [], note)]))
    first = reader.read_batch(batch_size=1)[0]
    assert first[0] is True and first[7].startswith(b"<zorva-fragment")
    reader.read_data_batch(batch_size=1)
    reader2 = open_reader(tmx([("t0", "a", [], note), ("t1", "b", [], note)]))
    reader2.read_row_batch(["source"], batch_size=1)
    second = reader2.read_batch()[0]
    assert second[0] is True and second[7] is None


def test_statuses_in_rows(open_reader):
    prop = '<prop type="x-status">{}</prop>'
    units = [(f"t{i}", "s", [("de", "d")], prop.format(word))
             for i, word in enumerate(["new", "draft", "translated", "reviewed", "approved",
                                       "rejected", "whatever"])]
    rows = open_reader(tmx(units), mode="text_status").read_row_batch(["status"])
    assert [r["status"] for r in rows] == [s.value for s in TranslationStatus]


def test_rows_of_an_xliff_file(open_reader):
    content = (b'<xliff version="1.2"><file original="app.po" source-language="en" '
               b'target-language="de"><body><trans-unit id="1"><source>Hi</source>'
               b'<target state="final">Hallo</target></trans-unit><trans-unit id="2">'
               b"<source>Yo</source></trans-unit></body></file></xliff>")
    fields = ["unit_id", "resource", "status", "target", "target_locale", "source_locale",
              "source_language", "target_language"]
    rows = open_reader(content, "xliff").read_row_batch(fields)
    assert [tuple(r.values()) for r in rows] == [
        ("1", "app.po", "approved", "Hallo", "de", "en", "en", "de"),
        ("2", "app.po", "unknown", "", "", "en", "en", ""),
    ]
    [(_, data), _] = open_reader(content, "xliff").read_data_batch()
    assert data.target is None
    assert data.targets["de"].text == "Hallo"
    assert data.targets["de"].status == TranslationStatus.APPROVED


def test_domain_of_rows_falls_back_to_the_domain_property(open_reader):
    content = tmx([("t1", "Hello", [("de", "Hallo")], '<prop type="domain">legal</prop>')])
    assert open_reader(content).read_row_batch(["domain"]) == [{"domain": "legal"}]
    assert open_reader(content).read_row_batch(["domain"], domain="ui") == [{"domain": "ui"}]


def test_projection_error_in_queued_units_keeps_what_follows(open_reader, monkeypatch):
    units = plain_units(5) + [("bad", "%s" * 5000, [], "")] + plain_units(60, 5)
    reader = open_reader(tmx(units))
    with monkeypatch.context() as patch:
        patch.setattr(structure, "Data", broken_data)
        with pytest.raises(KeyError):
            reader.read_data_batch(batch_size=64)
    # The 64 queued units come back as read, projected by the call that takes them.
    assert len(reader.read_data_batch(batch_size=10, runtime_placeholders=True)) == 5
    with pytest.raises(ValueError, match="^ValueError: "):
        reader.read_data_batch()
    rest = [u for u, _ in reader.read_data_batch()] + [u for u, _ in reader.read_data_batch()]
    assert rest == [f"t{i}" for i in range(5, 65)]
    assert reader.read_data_batch() == []


def test_failed_conversion_keeps_a_held_projection_error_in_its_place(open_reader, monkeypatch):
    reader = open_reader(tmx(plain_units(2) + [BAD] + plain_units(2, 2)))
    with monkeypatch.context() as patch:
        patch.setattr(structure, "Data", broken_data)
        with pytest.raises(KeyError):
            reader.read_data_batch(runtime_placeholders=True)
    # The two units whose Data could not be built come first, then the error, then the rest.
    assert [t[1] for t in reader.read_batch()] == ["t0", "t1"]
    with pytest.raises(ValueError, match="^ValueError: "):
        reader.read_batch()
    assert [t[1] for t in reader.read_batch()] == ["t2", "t3"]
    assert reader.read_batch() == []


def test_rows_of_one_unit_share_its_texts(open_reader):
    # A unit with many targets gives many rows; its long source and its other unit-wide values are
    # one object each, not one copy per row.
    source = "x" * 10000
    content = tmx([("t1", source, [("de", f"d{i}") for i in range(50)],
                    '<prop type="domain">legal</prop>')])
    rows = open_reader(content).read_row_batch(["source", "domain", "unit_id", "target"],
                                               runtime_placeholders=False)
    assert len(rows) == 50
    assert [r["target"] for r in rows] == [f"d{i}" for i in range(50)]
    for field, value in [("source", source), ("domain", "legal"), ("unit_id", "t1")]:
        assert rows[0][field] == value
        assert all(r[field] is rows[0][field] for r in rows), field
