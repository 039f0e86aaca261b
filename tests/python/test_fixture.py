# SPDX-License-Identifier: MIT
"""The pytest fixture olvane_bench: each test gets a fresh bench, active for it alone."""

import os

import pytest

import olvane

benches_seen = []


@pytest.mark.parametrize("slot, name", [(3, "first rig"), (5, "second rig")])
def test_two_tests_plugging_different_boards_each_see_only_their_own(olvane_bench, slot, name):
    assert os.environ["OLVANE_BENCH"] == olvane_bench.path
    assert olvane_bench.path not in benches_seen
    assert not any(os.path.exists(earlier) for earlier in benches_seen)
    # A fresh bench: the default board alone, never called, so -3 finds it.
    assert [d.index for d in olvane.devices()] == [0]
    assert olvane.Board().read() == olvane.Levels(b"\xff" * 6)
    olvane_bench.plug(slot, name=name)
    olvane_bench.input(slot, port="A0", value=slot)
    assert [(d.index, d.name) for d in olvane.devices()][1:] == [(slot, name)]
    assert olvane.Board(slot).read().port("A0") == slot
    benches_seen.append(olvane_bench.path)


def test_the_one_line_in_conftest_enables_the_fixture_for_that_test_only(pytester):
    pytester.makeconftest('pytest_plugins = ["olvane.pytest_plugin"]\n')
    pytester.makepyfile(
        test_rig='''
        import os
        import olvane

        before = os.environ.get("OLVANE_BENCH")
        paths = []

        def test_plugs_a_second_board(olvane_bench):
            paths.append(olvane_bench.path)
            olvane_bench.plug(1)
            assert [d.index for d in olvane.devices()] == [0, 1]

        def test_unplugs_the_only_board(olvane_bench):
            paths.append(olvane_bench.path)
            olvane_bench.unplug(0)
            assert olvane.devices() == []

        def test_afterwards_nothing_is_left():
            assert os.environ.get("OLVANE_BENCH") == before
            assert len(set(paths)) == 2
            assert not any(os.path.exists(path) for path in paths)
        '''
    )
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider", "-v")
    result.assert_outcomes(passed=3)
