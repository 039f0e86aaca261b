# SPDX-License-Identifier: MIT
"""pytest fixture ``olvane_bench``: every test that asks for it runs on a fresh bench.

Enable it with one line in your conftest.py::

    pytest_plugins = ["olvane.pytest_plugin"]

Then a test takes the fixture, drives the bench and checks what the program under test
did; OLVANE_BENCH points at the test's own bench for that test only, so anything the
test starts (including child processes) sees that bench::

    def test_mirror(olvane_bench):
        olvane_bench.input(0, port="A0", value=0x5A)
        run_my_rig_once()
        assert olvane_bench.levels(0).port("A1") == 0x5A
"""

from __future__ import annotations

from collections.abc import Iterator

import pytest

from .bench import Bench


@pytest.fixture
def olvane_bench() -> Iterator[Bench]:
    """A fresh bench with one board at index 0, active for this test only."""
    with Bench() as bench:
        yield bench
