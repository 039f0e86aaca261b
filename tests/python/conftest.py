# SPDX-License-Identifier: MIT
# The plugin under test, enabled the way a user enables it; pytester runs whole pytest
# sessions of generated test files.
pytest_plugins = ["olvane.pytest_plugin", "pytester"]
