"""Small seeds for the i18n JSON leaf reader fuzzer."""


def seeds():
    return [
        b"{}",
        b'\xef\xbb\xbf {"a": "b"}',
        b'{"a":{"b":"c"},"d":[{"e":"f"},"g"],"f":1.5e3,"t":true,"n":null}',
        b'{"de":{"x":"y"},"en":"s","fr":{}}',
        b'{"k\\u00e9":"v\\n\\"\\\\\\/\\ud83d\\ude00","x":{"y":{"z":"w"}}}',
        b'{"a":1,"a":2}',
        b'{"a":[1,]}',
        b'{"a":"b"} x',
        b'{"a":' + b"[" * 40 + b"]" * 40 + b"}",
        b"{" + b'"k":{' * 30 + b'"s":"v"' + b"}" * 31,
        '{"caf\u00e9":"\u4e2d\u6587","e":""}'.encode(),
    ]
