#!/usr/bin/env python3
"""Writes encoding_tables.inc, the XML decoder's encoding, label and single-byte tables.

    python3 format/src/xml/gen_encoding_tables.py > format/src/xml/encoding_tables.inc

The encodings and their labels are the WHATWG Encoding Standard's, listed below in its order. The
single-byte tables come from Python's own codecs, with the two places where the standard's indexes
and those codecs part ways: a byte a codec leaves undefined is 0 (undefined) in the table, except
that the windows-* encodings map their undefined bytes 0x80-0x9F to the C1 control of the same
value. Needs nothing but the interpreter; the output is the same on every machine.
"""

import sys

# Families, as the decoder reads them.
UTF8, UTF16LE, UTF16BE, SINGLE_BYTE, ICU, OTHER = range(6)

# (name, family, ICU converter, Python codec of a single-byte encoding, labels)
ENCODINGS = [
    ("UTF-8", UTF8, "", None,
     ["unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"]),
    ("UTF-16LE", UTF16LE, "", None,
     ["csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"]),
    ("UTF-16BE", UTF16BE, "", None, ["unicodefffe", "utf-16be"]),
    ("GBK", ICU, "gb18030", None,
     ["chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk",
      "iso-ir-58", "x-gbk"]),
    ("gb18030", ICU, "gb18030", None, ["gb18030"]),
    ("Big5", ICU, "windows-950-2000", None,
     ["big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"]),
    ("EUC-JP", ICU, "ibm-33722_P12A_P12A-2009_U2", None,
     ["cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"]),
    ("ISO-2022-JP", OTHER, "", None, ["csiso2022jp", "iso-2022-jp"]),
    ("Shift_JIS", ICU, "ibm-943_P15A-2003", None,
     ["csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j",
      "x-sjis"]),
    ("EUC-KR", ICU, "windows-949-2000", None,
     ["cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987",
      "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"]),
    ("replacement", OTHER, "", None,
     ["csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr",
      "replacement"]),
    ("IBM866", SINGLE_BYTE, "", "cp866", ["866", "cp866", "csibm866", "ibm866"]),
    ("ISO-8859-2", SINGLE_BYTE, "", "iso8859_2",
     ["csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2",
      "iso_8859-2:1987", "l2", "latin2"]),
    ("ISO-8859-3", SINGLE_BYTE, "", "iso8859_3",
     ["csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3",
      "iso_8859-3:1988", "l3", "latin3"]),
    ("ISO-8859-4", SINGLE_BYTE, "", "iso8859_4",
     ["csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4",
      "iso_8859-4:1988", "l4", "latin4"]),
    ("ISO-8859-5", SINGLE_BYTE, "", "iso8859_5",
     ["csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595",
      "iso_8859-5", "iso_8859-5:1988"]),
    ("ISO-8859-6", SINGLE_BYTE, "", "iso8859_6",
     ["arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114",
      "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596",
      "iso_8859-6", "iso_8859-6:1987"]),
    ("ISO-8859-7", SINGLE_BYTE, "", "iso8859_7",
     ["csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126",
      "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"]),
    ("ISO-8859-8", SINGLE_BYTE, "", "iso8859_8",
     ["csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138",
      "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"]),
    ("ISO-8859-8-I", SINGLE_BYTE, "", "iso8859_8", ["csiso88598i", "iso-8859-8-i", "logical"]),
    ("ISO-8859-10", SINGLE_BYTE, "", "iso8859_10",
     ["csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"]),
    ("ISO-8859-13", SINGLE_BYTE, "", "iso8859_13", ["iso-8859-13", "iso8859-13", "iso885913"]),
    ("ISO-8859-14", SINGLE_BYTE, "", "iso8859_14", ["iso-8859-14", "iso8859-14", "iso885914"]),
    ("ISO-8859-15", SINGLE_BYTE, "", "iso8859_15",
     ["csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"]),
    ("ISO-8859-16", SINGLE_BYTE, "", "iso8859_16", ["iso-8859-16"]),
    ("KOI8-R", SINGLE_BYTE, "", "koi8_r", ["cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"]),
    ("KOI8-U", SINGLE_BYTE, "", "koi8_u", ["koi8-ru", "koi8-u"]),
    ("macintosh", SINGLE_BYTE, "", "mac_roman", ["csmacintosh", "mac", "macintosh", "x-mac-roman"]),
    ("windows-874", SINGLE_BYTE, "", "cp874",
     ["dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"]),
    ("windows-1250", SINGLE_BYTE, "", "cp1250", ["cp1250", "windows-1250", "x-cp1250"]),
    ("windows-1251", SINGLE_BYTE, "", "cp1251", ["cp1251", "windows-1251", "x-cp1251"]),
    ("windows-1252", SINGLE_BYTE, "", "cp1252",
     ["ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
      "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
      "us-ascii", "windows-1252", "x-cp1252"]),
    ("windows-1253", SINGLE_BYTE, "", "cp1253", ["cp1253", "windows-1253", "x-cp1253"]),
    ("windows-1254", SINGLE_BYTE, "", "cp1254",
     ["cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
      "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"]),
    ("windows-1255", SINGLE_BYTE, "", "cp1255", ["cp1255", "windows-1255", "x-cp1255"]),
    ("windows-1256", SINGLE_BYTE, "", "cp1256", ["cp1256", "windows-1256", "x-cp1256"]),
    ("windows-1257", SINGLE_BYTE, "", "cp1257", ["cp1257", "windows-1257", "x-cp1257"]),
    ("windows-1258", SINGLE_BYTE, "", "cp1258", ["cp1258", "windows-1258", "x-cp1258"]),
    ("x-mac-cyrillic", SINGLE_BYTE, "", "mac_cyrillic", ["x-mac-cyrillic", "x-mac-ukrainian"]),
]


def high_half(name, codec):
    """Code points of bytes 0x80-0xFF, 0 for a byte the encoding does not define."""
    points = []
    for byte in range(0x80, 0x100):
        try:
            points.append(ord(bytes([byte]).decode(codec)))
        except UnicodeDecodeError:
            points.append(byte if name.startswith("windows-") and byte < 0xA0 else 0)
    return points


def main(out):
    out.write("// Generated from the WHATWG Encoding Standard's label and single-byte index tables.\n")
    out.write("// Written by gen_encoding_tables.py beside this file: change the script, not this file.\n")
    out.write("// clang-format off\n")
    out.write("struct EncodingEntry { const char* name; std::uint8_t family; const char* icu_name;"
              " int table; };\n")
    out.write("constexpr EncodingEntry kEncodings[] = {\n")
    tables = []
    for name, family, icu, codec, _ in ENCODINGS:
        table = -1
        if codec is not None:
            table = len(tables)
            tables.append(high_half(name, codec))
        out.write(f'  {{"{name}", {family}, "{icu}", {table}}},\n')
    out.write("};\n")
    out.write("struct LabelEntry { const char* label; std::uint16_t encoding; };\n")
    out.write("constexpr LabelEntry kLabels[] = {\n")
    # Sorted by byte value: the decoder finds a label by binary search with strcmp.
    labels = sorted((label, index) for index, entry in enumerate(ENCODINGS) for label in entry[4])
    for label, index in labels:
        out.write(f'  {{"{label}", {index}}},\n')
    out.write("};\n")
    out.write("// Code points of bytes 0x80-0xFF; 0 marks a byte the encoding does not define.\n")
    out.write(f"constexpr std::uint16_t kSingleByteTables[{len(tables)}][128] = {{\n")
    for table in tables:
        out.write("  {" + ", ".join(hex(point) for point in table) + "},\n")
    out.write("};\n")
    out.write("// clang-format on\n")


if __name__ == "__main__":
    main(sys.stdout)
