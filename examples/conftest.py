pytest_plugins = ["olvane.pytest_plugin"]
