"""Small end-to-end example: load the native core, then detect, read and convert a tiny sample document.

Steps whose native part is not built yet report that instead of a result.
"""
import os
import tempfile

from zorva import _interchange_native as native
from zorva.data.structure import Data, TargetData, TranslationStatus

SAMPLE_XLIFF = b"""<?xml version="1.0" encoding="UTF-8"?>
<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">
  <file original="app" source-language="en" target-language="de" datatype="plaintext">
    <body>
      <trans-unit id="greeting"><source>Hello, %s!</source><target>Hallo, %s!</target></trans-unit>
      <trans-unit id="bye"><source>Goodbye</source><target state="translated">Auf Wiedersehen</target></trans-unit>
    </body>
  </file>
</xliff>
"""


def step(label, work):
    try:
        result = work()
    except NotImplementedError as missing:
        result = f"(not built yet: {missing})"
    print(f"{label:<28} {result}")
    return result


def main():
    print(f"zorva native core {native.backend_version()}: {len(native.__all__)} functions and classes")
    unit = Data("Hello, %s!", targets={"de": TargetData("Hallo, %s!", TranslationStatus.TRANSLATED)})
    print(f"{'a unit as Python sees it':<28} {unit.source!r} -> {unit.targets['de'].text!r} "
          f"({unit.targets['de'].status})")
    step("format of the sample", lambda: native.detect_text_bytes(SAMPLE_XLIFF))
    step("placeholders in the source", lambda: native.detect_placeholders("Hello, %s!"))
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "sample.xlf")
        with open(source, "wb") as out:
            out.write(SAMPLE_XLIFF)
        step("units in the sample", lambda: native.materialize_interchange(source, "xliff").data)
        step("converted to TMX (units)",
             lambda: native.convert_interchange(source, os.path.join(folder, "sample.tmx"), "xliff", "tmx"))


if __name__ == "__main__":
    main()


def native_text_round_trip():
    """Writes a small native text document with ZorvaWriter and reads it back with ZorvaReader."""
    units = [
        ("home.title", Data("Welcome", targets={"fr": TargetData("Bienvenue", TranslationStatus.REVIEWED)},
                            status=TranslationStatus.TRANSLATED)),
        ("home.greeting", Data("Hello, {name}!", "Bonjour, {name} !", status=TranslationStatus.DRAFT,
                               extensions={"screen": "home"})),
    ]
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "sample.zorva")
        writer = native.ZorvaWriter(path, "en", "fr", ["fr"], "0.1", "example", "", None, None, [], {})
        writer.write_batch(units)
        writer.close()
        print(f"\n{path} as written:\n")
        with open(path, encoding="utf-8") as written:
            print(written.read())
        reader = native.ZorvaReader(path)
        print(f"read back (source {reader.source_locale}, targets {reader.target_locales}):")
        while batch := reader.read_batch():
            for unit_id, data in batch:
                print(f"  {unit_id}: {data.source!r} -> {data.target!r} [{data.status}]")
        print("projected onto fr:")
        for unit_id, data in native.ZorvaReader(path).read_target_batch("fr"):
            print(f"  {unit_id}: {data.source!r} -> {data.target!r} [{data.status}]")


if __name__ == "__main__":
    native_text_round_trip()
