# SPDX-License-Identifier: MIT
"""Port and line names, and Levels: the values every other part of the module builds on."""

import pytest

import olvane
from olvane.levels import Levels
from olvane.names import line_index, line_name, port_index, port_name


@pytest.mark.parametrize(
    "line, number",
    [(0, 0), (47, 47), ("A0.0", 0), ("A0.7", 7), ("B0.0", 8), ("C0.5", 21), ("A1.2", 26),
     ("a1.2", 26), ("B1.0", 32), ("C1.7", 47)],
)
def test_line_names_and_numbers(line, number):
    assert line_index(line) == number
    assert line_index(line_name(number)) == number


@pytest.mark.parametrize(
    "line, error",
    [(48, ValueError), (-1, ValueError), ("A1.8", ValueError), ("D0.1", ValueError),
     ("A1", ValueError), ("A1.", ValueError), ("A1.22", ValueError), ("26", ValueError),
     ("", ValueError), ("A1.-1", ValueError), (26.0, TypeError), (True, TypeError),
     (None, TypeError), (b"A1.2", TypeError)],
)
def test_bad_lines_are_refused(line, error):
    with pytest.raises(error, match="line"):
        line_index(line)


@pytest.mark.parametrize(
    "port, number",
    [(0, 0), (5, 5), ("A0", 0), ("B0", 1), ("C0", 2), ("A1", 3), ("b1", 4), ("C1", 5)],
)
def test_port_names_and_numbers(port, number):
    assert port_index(port) == number
    assert port_name(number) == olvane.PORT_NAMES[number]


@pytest.mark.parametrize(
    "port, error",
    [(6, ValueError), (-1, ValueError), ("D0", ValueError), ("A2", ValueError),
     ("A1.2", ValueError), ("", ValueError), (3.0, TypeError), (False, TypeError),
     (None, TypeError)],
)
def test_bad_ports_are_refused(port, error):
    with pytest.raises(error, match="port"):
        port_index(port)


def test_levels_read_lines_ports_and_bytes():
    data = bytes([0b0000_0001, 0x00, 0x80, 0b0000_0100, 0xFF, 0x5A])
    levels = Levels(data)
    assert bytes(levels) == data
    high = {0, 23, 26, *range(32, 40), 33 + 8, 43, 44, 46}
    assert [levels[line] for line in range(48)] == [line in high for line in range(48)]
    assert list(levels) == [line in high for line in range(48)] and len(levels) == 48
    assert levels["A1.2"] is True and levels[26] is True and levels["A1.3"] is False
    assert [levels.port(name) for name in olvane.PORT_NAMES] == list(data)
    assert levels.port(5) == 0x5A
    assert repr(levels) == "Levels(A0=0x01, B0=0x00, C0=0x80, A1=0x04, B1=0xff, C1=0x5a)"


def test_levels_are_immutable_values():
    source = bytearray(6)
    levels = Levels(source)
    source[0] = 0xFF  # a copy was taken
    assert levels.port("A0") == 0
    with pytest.raises(AttributeError):
        levels._data = b"\xff" * 6
    with pytest.raises(TypeError):
        levels[0] = True
    assert levels == Levels(bytes(6)) and hash(levels) == hash(Levels(bytes(6)))
    assert levels != Levels(b"\x00" * 5 + b"\x01") and levels != bytes(6)


@pytest.mark.parametrize(
    "data, error",
    [(bytes(5), ValueError), (bytes(7), ValueError), ([0] * 6, TypeError), ("ffffff", TypeError)],
)
def test_levels_need_six_bytes(data, error):
    with pytest.raises(error, match="six bytes"):
        Levels(data)


@pytest.mark.parametrize("key, error", [(48, ValueError), ("D1.0", ValueError), (1.5, TypeError)])
def test_levels_refuse_bad_lines(key, error):
    with pytest.raises(error):
        Levels(bytes(6))[key]
