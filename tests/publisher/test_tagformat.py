import itertools
import unittest

import support  # noqa: F401

from publisher.tagformat import (FIELD_ROUNDS, _UNESCAPES, INT_MAX, INT_MIN, can_carry, escape,
                                 find_tag, read_leading_int, unescape)


class TagLookupTest(unittest.TestCase):
    def test_reads_as_the_program_does(self):
        for text, tag, value in [
            (b"<A>x</A>", b"A", b"x"),
            # A start tag matches as a prefix: FILE1 is read from FILE10.
            (b"<FILE10>ten</FILE10><FILE1>one</FILE1>", b"FILE1", b"ten</FILE10><FILE1>one"),
            (b"<A x='1'>v</A>", b"A", b"v"),
            (b"<A>1</A><A>2</A>", b"A", b"1"),
            (b"<A>x", b"A", None),
            (b"</A><A>", b"A", None),
            (b"<A</A>", b"A", None),
            # Unescaped once, in the program's order: "&amp;lt;" gives "&lt;".
            (b"<A>&amp;lt;&lt;&amp;amp;&quot;&apos;</A>", b"A", b"&lt;<&amp;\"&apos;"),
        ]:
            with self.subTest(text=text, tag=tag):
                found = find_tag(text, tag)
                self.assertEqual(found.found, value is not None)
                self.assertEqual(found.value, value or b"")

    def test_leading_int_reads_like_atoi_but_saturates(self):
        for text, number in [(b"11", 11), (b" \t\n11abc", 11), (b"+10", 10), (b"-3", -3),
                             (b"- 3", 0), (b"x1", 0), (b"", 0), (b"0x0b", 0),
                             (b"99999999999", INT_MAX), (b"-99999999999", INT_MIN),
                             (b"2147483648", INT_MAX), (b"-2147483648", INT_MIN)]:
            with self.subTest(text=text):
                self.assertEqual(read_leading_int(text), number)


def _undo_pass(text, entity, char):
    """Every text that one replacement pass turns into text: each char in it
    is either a copy or stands for an entity, so try each choice."""
    spots = [i for i, c in enumerate(text) if c == char[0]]
    for mask in range(1 << len(spots)):
        parts, last = [], 0
        for k, i in enumerate(spots):
            parts += [text[last:i], entity if mask >> k & 1 else char]
            last = i + 1
        parts.append(text[last:])
        candidate = b"".join(parts)
        if candidate.replace(entity, char) == text:
            yield candidate


def _has_preimage(text, rounds, passes=len(_UNESCAPES)):
    """Whether some text gives text after the rounds of unescaping: an exact
    search backwards through every replacement pass."""
    if rounds == 0:
        return True
    if passes == 0:
        return _has_preimage(text, rounds - 1)
    entity, char = _UNESCAPES[passes - 1]
    return any(_has_preimage(c, rounds, passes - 1) for c in _undo_pass(text, entity, char))


def _short_texts():
    for length in range(5):
        yield from itertools.product(b'&;ltgquoamp<>"', repeat=length)
    # Long enough to hold an entity whole.
    for length in (5, 6):
        yield from itertools.product(b'&;quot"', repeat=length)
    tokens = [b"&", b"<", b'"', b"x", b"amp;", b"lt;", b"&lt;", b"&gt;", b"&amp;", b"&quot;"]
    for count in (2, 3):
        for parts in itertools.product(tokens, repeat=count):
            yield b"".join(parts)


class EscapingTest(unittest.TestCase):
    def test_every_short_text_is_carried_or_truly_impossible(self):
        for chars in _short_texts():
            value = bytes(chars)
            possible = _has_preimage(value, FIELD_ROUNDS)
            self.assertEqual(can_carry(value), possible, value)
            if not possible:
                continue
            written = escape(value)
            stages = [written]
            for _ in range(FIELD_ROUNDS):
                stages.append(unescape(stages[-1]))
            self.assertEqual(stages[-1], value, written)
            # A '<' before the last round could end or start an element.
            for stage in stages[:-1]:
                self.assertNotIn(b"<", stage)


if __name__ == "__main__":
    unittest.main()
