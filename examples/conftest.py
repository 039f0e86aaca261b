# SPDX-License-Identifier: MIT
pytest_plugins = ["olvane.pytest_plugin"]
