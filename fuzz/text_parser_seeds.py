"""Seed documents for the native text reader fuzzer: a rich valid document, small variants of every
block, and a handful of rejected lines."""

HEADER = b'@zorva 1\ndocument {\n  source_locale = "en"\n  target_locales = ["fr", "de"]\n' \
         b'  extension "k" = "v"\n}\n\n'

RICH_UNIT = b'''unit "home.title" {
  source = "Welcome \\u00e9 \\ud83d\\ude00"
  target = "Bienvenue"
  target "fr-CA" {
    text = "Bienvenue"
    status = reviewed
    tags {
      tag "b1" {
        id = "1"
        type = b.open
        attribute "x" = "y"
        position = -3
        order = 2
        pair_id = "p"
      }
      parts {
        code = "b1"
        text = "Bienvenue"
      }
    }
    plural {
      variant = "one"
      count = 1
      category = one
    }
    comment {
      context = "Short form"
      origin {
        system = "review"
      }
    }
  }
  tags {
    source_tag "t" {
      id = "2"
      type = placeholder.standalone
    }
    source_parts {
      text = "a"
    }
  }
  meta {
    usage_count = 9223372036854775807
    created = "2024"
  }
  status = translated
  previous_context {
    unit_id = "home"
  }
  next_context {
    source = "s"
  }
  extension "screen" = "home"
}
'''

BAD_LINES = [
    b'  source = "\\ude00"\n',
    b'  source = 1.5\n',
    b'  source = "a" # note\n',
    b'\tsource = "a"\n',
    b'   source = "a"\n',
    b'  status = Draft\n',
    b'  source = ["a",]\n',
    b'  key "a" "b" {\n',
    b'  source = "\xff"\n',
    b' ' * 34 + b'x\n',
]


def seeds():
    yield HEADER + RICH_UNIT
    yield (HEADER + RICH_UNIT + b'\nunit "2" {\n  source = ""\n}\n').replace(b'\n', b'\r\n')
    yield HEADER + b'unit "a" {\n  source = ""\n}\nunit "a" {\n  source = ""\n}\n'
    yield b''
    yield b'# comment\n\n@zorva 2\n'
    yield b'@zorva 01\n'
    yield b'\xef\xbb\xbf@zorva 1\n'
    yield b'@zorva 1\ndocument {\n}\n'
    for line in BAD_LINES:
        yield HEADER + b'unit "u" {\n  source = "x"\n' + line + b'}\n'
