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
            "ignored flag": window("shadow", "no"),
            "ignored identifier": window("dataStoreIdentifier", "0011"),
            "policy word": lambda c: c["app"]["security"]["csp"][0].append("'self';"),
            "headers": lambda c: c["app"]["security"].__setitem__("headers", {"X-A": "b"}),
        }
        for name, change in cases.items():
            with self.subTest(name):
                with self.assertRaises((generate_config.ConfigError, ValueError)):
                    generate(change)

    def test_accepts_the_window_keys_no_backend_acts_on_and_keeps_nothing_of_them(self):
        ignored = {
            "userAgent": "Till/1.0", "dragDropEnabled": False, "maxWidth": 2000, "maxHeight": 1200,
            "focusable": False, "transparent": True, "alwaysOnBottom": True, "visibleOnAllWorkspaces": True,
            "contentProtected": True, "skipTaskbar": True, "windowClassname": "till", "titleBarStyle": "overlay",
            "hiddenTitle": True, "acceptFirstMouse": True, "tabbingIdentifier": "tabs",
            "additionalBrowserArgs": "--a", "shadow": False, "incognito": True, "parent": "other",
            "proxyUrl": "http://proxy:3128", "zoomHotkeysEnabled": True, "browserExtensionsEnabled": True,
            "useHttpsScheme": True, "devtools": True, "backgroundThrottling": "suspend", "javascriptDisabled": True,
            "allowLinkPreview": False, "disableInputAccessoryView": True, "dataDirectory": "web-data",
            "dataStoreIdentifier": "00112233-4455-6677-8899-aabbccddeeff", "scrollBarStyle": "fluentOverlay",
        }
        self.assertEqual(generate(lambda c: c["app"]["windows"][0].update(ignored)), generate())
        nulls = {key: None for key in ("userAgent", "windowClassname", "parent", "proxyUrl", "devtools",
                                       "backgroundThrottling", "dataDirectory", "dataStoreIdentifier")}
        self.assertEqual(generate(lambda c: c["app"]["windows"][0].update(nulls)), generate())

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


with open(os.path.join(CONFIG_DIR, "permissions", "catalogue.json"), encoding="utf-8") as f:
    CATALOGUE = json.load(f)
with open(os.path.join(CONFIG_DIR, "permissions", "grants.json"), encoding="utf-8") as f:
    GRANTS = json.load(f)


def generate_permissions(change_catalogue=None, change_grants=None):
    """The permission header from the shipped files, changed as asked."""
    catalogue, grants = copy.deepcopy(CATALOGUE), copy.deepcopy(GRANTS)
    if change_catalogue:
        change_catalogue(catalogue)
    if change_grants:
        change_grants(grants)
    with tempfile.TemporaryDirectory() as folder:
        config = copy.deepcopy(SHIPPED)
        for name, value in (("catalogue", catalogue), ("grants", grants)):
            path = os.path.join(folder, name + ".json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(value, f)
            config["permissions"][name] = path
        return generate_config.generate_permissions(config, CONFIG_DIR)


class GeneratePermissions(unittest.TestCase):
    def test_the_tables_follow_from_the_rules(self):
        header = generate_permissions()
        self.assertIn("// 23 manifests, 652 permissions, 151 sets; 203 command keys with 289 entries.", header)
        self.assertEqual(header, generate_permissions())
        self.assertIn('"{\\"url\\":\\"https://api.orlenta-pos.com/*\\"}"', header)

    def test_hosts_of_the_url_scope_come_from_the_configuration(self):
        config = copy.deepcopy(SHIPPED)
        config["backendHosts"] = {"api": "a.example.com", "test": "t.example.com"}
        header = generate_config.generate_permissions(config, CONFIG_DIR)
        self.assertIn('\\"https://a.example.com/*\\"', header)
        self.assertIn('\\"https://t.example.com/*\\"', header)

    def test_refuses_a_grant_of_a_permission_the_catalogue_lacks(self):
        for name in ("allow-print-label", "fs:allow-nothing", "nothing:default", "__app-acl__:default",
                     "core:window:allow-close-all", "dialog:ask"):
            with self.subTest(name):
                with self.assertRaisesRegex(generate_config.ConfigError, "a permission the catalogue lacks"):
                    generate_permissions(change_grants=lambda g: g["grants"][0]["permissions"].append(name))

    def test_refuses_a_window_pattern_that_is_not_valid(self):
        for pattern in ("main[", "display-[!", "kitchen-[9-0]"):
            with self.subTest(pattern):
                with self.assertRaisesRegex(generate_config.ConfigError, "is not valid"):
                    generate_permissions(change_grants=lambda g: g["grants"][1]["windows"].append(pattern))
        header = generate_permissions(change_grants=lambda g: g["grants"][1]["windows"].append("kitchen-[0-9]"))
        self.assertIn('"kitchen-[0-9]"', header)

    def test_refuses_a_catalogue_that_contradicts_itself(self):
        cases = {
            "set member": lambda c: c["fs"]["sets"].__setitem__("deny-more", ["deny-nothing"]),
            "default member": lambda c: c["core"]["default"].append("core:clipboard:default"),
            "own default": lambda c: c["shell"]["defaultCommands"].append("run"),
            "twice": lambda c: c["dialog"]["aliases"].__setitem__("message", "open"),
            "alias": lambda c: c["dialog"]["aliases"].__setitem__("prompt", "input"),
            "set and permission": lambda c: c["fs"]["sets"].__setitem__("read-all", ["read-dirs"]),
            "unknown rule": lambda c: c["os"].__setitem__("denyCommands", ["hostname"]),
        }
        for name, change in cases.items():
            with self.subTest(name):
                with self.assertRaises(generate_config.ConfigError):
                    generate_permissions(change_catalogue=change)

    def test_refuses_grants_the_tables_cannot_carry(self):
        cases = {
            "deny": lambda g: g["grants"][0]["permissions"].append("deny-print-raw"),
            "no windows": lambda g: g["grants"][1].__setitem__("windows", []),
            "bad url": lambda g: next(p for p in g["grants"][0]["permissions"] if isinstance(p, dict))[
                "allow"].append({"url": "localhost:8000"}),
        }
        for name, change in cases.items():
            with self.subTest(name):
                with self.assertRaises(generate_config.ConfigError):
                    generate_permissions(change_grants=change)


if __name__ == "__main__":
    unittest.main()
