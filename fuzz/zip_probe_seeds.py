"""Small seeds for the ZIP probe fuzzer: packages of every kind, every compression method, ZIP64
records and a comment, all generated here."""
import io
import zipfile

WORD = b'<Types><Override ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>'
SHEET = b"<Types>spreadsheetml.sheet.main+xml</Types>"
MACRO = b"<Types>application/vnd.ms-excel.sheet.macroEnabled.main+xml</Types>"


def archive(entries, method=zipfile.ZIP_DEFLATED, comment=b"", zip64=False):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method) as z:
        for name, data in entries:
            with z.open(zipfile.ZipInfo(name), "w", force_zip64=zip64) as entry:
                entry.write(data)
        z.comment = comment
    return buffer.getvalue()


def seeds():
    out = []
    for method in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA):
        out.append(archive([("[Content_Types].xml", WORD)], method))
    out.append(archive([("xl/workbook.xml", b"x"), ("[Content_Types].xml", SHEET)]))
    out.append(archive([("[Content_Types].xml", MACRO)], zipfile.ZIP_STORED))
    out.append(archive([("Stories/Story_1.xml", b"<Story/>")], zipfile.ZIP_STORED))
    out.append(archive([("word/vbaProject.bin", b"")], zipfile.ZIP_STORED))
    out.append(archive([("[Content_Types].xml", WORD)], zipfile.ZIP_STORED, zip64=True))
    out.append(archive([("a.txt", b"a")], comment=b"PK\x05\x06 comment"))
    out.append(b"prefix" + archive([("ppt/presentation.xml", b"x")]))
    return out
