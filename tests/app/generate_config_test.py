"""The configuration generator refuses values that would not parse at start."""

import copy
import importlib.util
import json
import os
import tempfile
import unittest

SOURCE = os.environ["ORLENTA_SOURCE_DIR"]
CONFIG_DIR = os.path.join(SOURCE, "config")

spec = importlib.util.spec_from_file_location("generate_config", os.path.join(SOURCE, "tools", "generate_config.py"))
generate_config = importlib.util.module_from_spec(spec)
spec.loader.exec_module(generate_config)

with open(os.path.join(CONFIG_DIR, "app.json"), encoding="utf-8") as f:
    SHIPPED = json.load(f)


def generate(change=None, config_dir=CONFIG_DIR):
    config = copy.deepcopy(SHIPPED)
    if change:
        change(config)
    return generate_config.generate(config, config_dir)


class GenerateConfig(unittest.TestCase):
    def test_shipped_configuration_is_reproducible(self):
        self.assertEqual(generate(), generate())

    def test_refuses_values_that_do_not_parse(self):
        def window(key, value):
            return lambda c: c["app"]["windows"][0].__setitem__(key, value)

        cases = {
            "version": lambda c: c.__setitem__("version", "1.0"),
            "leading zero": lambda c: c.__setitem__("version", "1.0.023"),
            "identifier": lambda c: c.__setitem__("identifier", "orlenta"),
            "host": lambda c: c["backendHosts"].__setitem__("api", "api orlenta.com"),
            "dev url": lambda c: c["build"].__setitem__("devUrl", "localhost:5173"),
            "dev url port": lambda c: c["build"].__setitem__("devUrl", "http://localhost:99999/"),
            "unknown window key": window("colour", "#fff"),
            "unsupported window key": window("windowEffects", {"effects": []}),
            "width alone": window("maxWidth", 2000),
            "flag": window("visible", "no"),
            "colour": window("backgroundColor", "#F5F5F"),
            "enum": window("scrollBarStyle", "thin"),
            "policy word": lambda c: c["app"]["security"]["csp"][0].append("'self';"),
            "headers": lambda c: c["app"]["security"].__setitem__("headers", {"X-A": "b"}),
        }
        for name, change in cases.items():
            with self.subTest(name):
                with self.assertRaises((generate_config.ConfigError, ValueError)):
                    generate(change)

    def test_refuses_an_icon_of_the_wrong_size(self):
        with tempfile.TemporaryDirectory() as folder:
            os.makedirs(os.path.join(folder, "icons"))
            with open(os.path.join(folder, "icons", "window-icon-32x32.rgba"), "wb") as f:
                f.write(bytes(4095))
            with self.assertRaises(generate_config.ConfigError):
                generate(config_dir=folder)

    def test_policy_hosts_come_from_one_place(self):
        header = generate(lambda c: c["backendHosts"].update(api="a.example.com", test="t.example.com"))
        self.assertIn("https://a.example.com https://t.example.com", header)
        self.assertIn("wss://a.example.com wss://t.example.com;", header)
        self.assertIn('kApiHost = "a.example.com"', header)


if __name__ == "__main__":
    unittest.main()
