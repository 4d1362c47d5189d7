#!/usr/bin/env python3
"""The services the page calls, through the headless driver: the program's own
start-up, permission check and services, with the data, configuration and
autostart folders in a temporary home."""
import json
import os
import platform
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import unittest

DRIVER = sys.argv.pop(1) if len(sys.argv) > 1 else "orlenta-pos-headless"
IDENTIFIER = "com.orlenta.posapp"


class Home:
    """A temporary home with XDG folders and a fake desktop opener on PATH."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="orlenta-services-")
        self.data = os.path.join(self.dir, "data")
        self.config = os.path.join(self.dir, "config")
        self.bin = os.path.join(self.dir, "bin")
        os.makedirs(self.bin)
        opener = os.path.join(self.bin, "xdg-open")
        with open(opener, "w") as f:
            f.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + os.path.join(self.dir, "opened") + "'\n")
        os.chmod(opener, stat.S_IRWXU)
        self.env = dict(os.environ)
        self.env.update(HOME=self.dir, XDG_DATA_HOME=self.data, XDG_CONFIG_HOME=self.config,
                        PATH=self.bin + ":" + os.environ.get("PATH", ""))
        self.env.pop("XDG_RUNTIME_DIR", None)

    def store_file(self, name):
        return os.path.join(self.data, IDENTIFIER, name)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def run(home, calls):
    """Runs the driver with these calls ((window, key, args) or (key, args)),
    all sent at once (task commands may then run in any order); answers the
    replies in call order, and the process."""
    lines = []
    for i, call in enumerate(calls):
        window, key, args = call if len(call) == 3 else ("main", *call)
        lines.append(json.dumps({"id": i, "window": window, "cmd": key, "args": args}))
    proc = subprocess.run([DRIVER], input="".join(l + "\n" for l in lines), capture_output=True, text=True,
                          env=home.env, timeout=60)
    replies = {}
    for line in proc.stdout.splitlines():
        message = json.loads(line)
        if "id" in message:
            replies[message["id"]] = message
    return [replies.get(i) for i in range(len(calls))], proc


class Session:
    """One driver process fed a line at a time, each answered before the next."""

    def __init__(self, home):
        self.proc = subprocess.Popen([DRIVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=home.env)
        self.next = 0

    def call(self, key, args=None, window="main"):
        self.next += 1
        self.proc.stdin.write(json.dumps({"id": self.next, "window": window, "cmd": key, "args": args or {}}) + "\n")
        self.proc.stdin.flush()
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise AssertionError("the driver ended: " + self.proc.stderr.read())
            message = json.loads(line)
            if message.get("id") == self.next:
                return message

    def close(self):
        self.proc.stdin.close()
        code = self.proc.wait(timeout=30)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return code


NOT_SUPPORTED = "plugin:{} is not supported by this program"


class Refusal(str):
    """The error text a call must answer."""


# Every admitted command of these services, called from "main", with what it
# answers: a value, a check of the value, or an error text.
MENU = ["append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"]
TRAY = ["get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"]


def admitted_calls(home):
    monitor = {"name": "headless-1", "position": {"x": 0, "y": 0}, "size": {"width": 1920, "height": 1080},
               "scale_factor": 1.0}
    store = {"path": "till.json"}
    calls = [
        ("app|bundle_type", {}, None), ("app|identifier", {}, IDENTIFIER), ("app|name", {}, "Orlenta POS"),
        ("app|framework_version", {}, "1.0.23"), ("app|version", {}, "1.0.23"),
        ("app|register_listener", {}, NOT_SUPPORTED.format("app|register_listener")),
        ("app|remove_listener", {}, NOT_SUPPORTED.format("app|remove_listener")),
        ("event|listen", {"event": "lan-hub:changed"}, lambda v: isinstance(v, int)),
        ("event|unlisten", {"event": "lan-hub:changed", "id": 1}, None),
        ("event|emit", {"event": "till:total", "payload": "12.50"}, None),
        ("event|emit_to", {"target": "main", "event": "till:total", "payload": "13.00"}, None),
        ("path|basename", {"path": "/a/b.pdf"}, "b.pdf"), ("path|dirname", {"path": "/a/b.pdf"}, "/a"),
        ("path|extname", {"path": "/a/b.pdf"}, "pdf"), ("path|is_absolute", {"path": "/a"}, True),
        ("path|join", {"paths": ["a", "b"]}, "a/b"), ("path|normalize", {"path": "a/./b/../c"}, "a/c"),
        ("path|resolve", {"paths": ["/srv", "x"]}, "/srv/x"),
        ("path|resolve_directory", {"directory": "appdata"}, os.path.join(home.data, IDENTIFIER)),
        ("resources|close", {"rid": 999}, Refusal("no open resource with the id 999")),
        ("webview|get_all_webviews", {}, [{"label": "main", "window_label": "main"}]),
        ("webview|internal_toggle_devtools", {}, NOT_SUPPORTED.format("webview|internal_toggle_devtools")),
        ("webview|print", {}, None), ("webview|webview_position", {}, {"x": 0, "y": 0}),
        ("webview|webview_size", {}, {"width": 1280, "height": 800}),
        ("window|available_monitors", {}, [monitor]), ("window|current_monitor", {}, monitor),
        ("window|cursor_position", {}, {"x": 0, "y": 0}), ("window|get_all_windows", {}, ["main"]),
        ("window|inner_position", {}, {"x": 320, "y": 140}), ("window|inner_size", {}, {"width": 1280, "height": 800}),
        ("window|is_always_on_top", {}, False), ("window|is_closable", {}, True), ("window|is_decorated", {}, True),
        ("window|is_enabled", {}, True), ("window|is_fullscreen", {}, False), ("window|is_maximizable", {}, True),
        ("window|is_minimizable", {}, True), ("window|is_minimized", {}, False), ("window|is_resizable", {}, True),
        ("window|is_visible", {}, False), ("window|monitor_from_point", {"x": 5, "y": 5}, monitor),
        ("window|outer_position", {}, {"x": 320, "y": 140}), ("window|outer_size", {}, {"width": 1280, "height": 800}),
        ("window|primary_monitor", {}, monitor), ("window|scale_factor", {}, 1.0), ("window|theme", {}, "light"),
        ("window|title", {}, "Orlenta POS"),
        ("window|maximize", {}, None), ("window|is_maximized", {}, True),
        ("window|internal_toggle_maximize", {}, None), ("window|minimize", {}, None),
        ("window|unminimize", {}, None), ("window|set_focus", {}, None), ("window|is_focused", {}, True),
        ("window|set_fullscreen", {"value": False}, None),
        ("autostart|is_enabled", {}, False), ("autostart|enable", {}, None), ("autostart|disable", {}, None),
        ("dialog|message", {"message": "Paper is low"}, True), ("dialog|open", {}, None), ("dialog|save", {}, None),
        ("notification|is_permission_granted", {}, True), ("notification|request_permission", {}, "granted"),
        ("notification|permission_state", {}, "granted"), ("notification|check_permissions", {}, "granted"),
        ("notification|notify", {"title": "Order 12 ready"}, 1), ("notification|show", {"title": "Paper low"}, 2),
        ("notification|batch", {"notifications": [{"title": "A"}]}, [3]),
        ("notification|get_active", {}, lambda v: [n["id"] for n in v] == [1, 2, 3]),
        ("notification|cancel", {"ids": [1]}, None), ("notification|remove_active", {"ids": [2]}, None),
        ("notification|get_active", {}, [{"id": 3, "title": "A", "body": ""}]),
        ("os|arch", {}, platform.machine()), ("os|hostname", {}, socket.gethostname()),
        ("os|platform", {}, "linux"), ("os|version", {}, lambda v: isinstance(v, str) and v),
        ("shell|open", {"path": "https://orlenta-pos.com/help"}, None),
        ("store|load", store, "till.json"), ("store|get_store", store, "till.json"),
        ("store|set", {**store, "key": "k", "value": 1}, None), ("store|get", {**store, "key": "k"}, 1),
        ("store|has", {**store, "key": "k"}, True), ("store|keys", store, ["k"]), ("store|values", store, [1]),
        ("store|entries", store, [["k", 1]]), ("store|length", store, 1), ("store|save", store, None),
        ("store|reload", store, None), ("store|delete", {**store, "key": "k"}, True), ("store|clear", store, None),
        ("store|reset", store, None),
    ]
    for command in ["get_pending", "create_channel", "delete_channel", "list_channels", "register_action_types",
                    "register_listener"]:
        calls.append(("notification|" + command, {}, NOT_SUPPORTED.format("notification|" + command)))
    for key, commands in (("menu", MENU), ("tray", TRAY), ("image", ["from_bytes", "from_path", "new", "rgba", "size"])):
        calls += [(key + "|" + c, {}, NOT_SUPPORTED.format(key + "|" + c)) for c in commands]
    return calls


class ServicesTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.close)

    def test_every_admitted_command_answers_from_main(self):
        session = Session(self.home)
        for key, args, expected in admitted_calls(self.home):
            reply = session.call("plugin:" + key, args)
            with self.subTest(key=key, args=args):
                self.assertIsNotNone(reply, "no answer")
                if isinstance(expected, Refusal) or isinstance(expected, str) and expected.startswith("plugin:"):
                    self.assertEqual(reply, {"id": reply["id"], "ok": False, "error": expected})
                elif callable(expected):
                    self.assertTrue(reply["ok"], reply)
                    self.assertTrue(expected(reply["value"]), reply)
                else:
                    self.assertEqual(reply, {"id": reply["id"], "ok": True, "value": expected})
        self.assertEqual(session.close(), 0)
        with open(os.path.join(self.home.dir, "opened")) as f:
            self.assertEqual(f.read(), "https://orlenta-pos.com/help\n")

    def test_os_facts_are_those_of_this_machine(self):
        replies, _ = run(self.home, [("plugin:os|" + c, {}) for c in ("platform", "arch", "hostname", "version")])
        try:
            version = platform.freedesktop_os_release().get("VERSION_ID") or platform.release()
        except OSError:
            version = platform.release()
        self.assertEqual([r["value"] for r in replies],
                         ["linux", os.uname().machine, socket.gethostname(), version])

    def test_start_at_login_is_for_main_only_and_writes_a_valid_entry(self):
        entry = os.path.join(self.home.config, "autostart", "orlenta-pos.desktop")
        for command in ("enable", "disable", "is_enabled"):
            replies, _ = run(self.home, [("customer-display", "plugin:autostart|" + command, {})])
            self.assertEqual(replies[0]["error"], "Command plugin:autostart|" + command + " not allowed by ACL")
        self.assertFalse(os.path.exists(entry))
        # Enabling twice at once (a double click) leaves one entry and no failure.
        replies, _ = run(self.home, [("plugin:autostart|enable", {}), ("plugin:autostart|enable", {})])
        self.assertTrue(all(r["ok"] for r in replies), replies)
        with open(entry) as f:
            text = f.read()
        self.assertIn('\nExec="' + os.path.realpath(DRIVER) + '"\n', text)
        self.assertIn("\nName=Orlenta POS\n", text)
        if shutil.which("desktop-file-validate"):
            check = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        session = Session(self.home)
        self.assertEqual([session.call("plugin:autostart|" + c)["value"] for c in ("is_enabled", "disable", "is_enabled")],
                         [True, None, False])
        self.assertEqual(session.close(), 0)
        self.assertFalse(os.path.exists(entry))

    def test_store_round_trip_across_a_restart_and_a_corrupt_file(self):
        session = Session(self.home)
        self.assertTrue(session.call("plugin:store|load", {"path": "settings.json", "defaults": {"currency": "EUR"}})["ok"])
        self.assertTrue(session.call("plugin:store|set", {"path": "settings.json", "key": "drawer", "value": True})["ok"])
        self.assertEqual(session.close(), 0)
        with open(self.home.store_file("settings.json")) as f:
            self.assertEqual(json.load(f), {"currency": "EUR", "drawer": True})

        # The page restarts the program: the new run has loaded nothing yet and finds what was saved.
        session = Session(self.home)
        self.assertEqual(session.call("plugin:store|get_store", {"path": "settings.json"})["value"], None)
        self.assertEqual(session.call("plugin:store|set", {"path": "settings.json", "key": "n", "value": 7})["ok"],
                         True)
        self.assertEqual(session.call("plugin:store|get_store", {"path": "settings.json"})["value"], "settings.json")
        self.assertEqual(session.call("plugin:process|restart"), {"id": 4, "ok": True, "value": None})
        self.assertEqual(session.call("plugin:store|get_store", {"path": "settings.json"})["value"], None)
        self.assertEqual(session.call("plugin:store|entries", {"path": "settings.json"})["value"],
                         [["currency", "EUR"], ["drawer", True], ["n", 7]])
        self.assertEqual(session.close(), 0)

        with open(self.home.store_file("settings.json"), "w") as f:
            f.write('{"currency": "EUR",')
        replies, _ = run(self.home, [("plugin:store|get", {"path": "settings.json", "key": "currency"}),
                                     ("plugin:store|set", {"path": "settings.json", "key": "x", "value": 1})])
        for reply in replies:
            self.assertFalse(reply["ok"])
            self.assertIn(self.home.store_file("settings.json") + " is not valid JSON", reply["error"])
        with open(self.home.store_file("settings.json")) as f:
            self.assertEqual(f.read(), '{"currency": "EUR",')

    def test_exit_ends_the_run_with_the_code_and_saves_the_window_state(self):
        replies, proc = run(self.home, [("plugin:process|exit", {"code": 3})])
        self.assertEqual(replies[0], {"id": 0, "ok": True, "value": None})
        self.assertEqual(proc.returncode, 3)
        self.assertTrue(os.path.exists(os.path.join(self.home.data, IDENTIFIER, ".window-state.json")))


if __name__ == "__main__":
    unittest.main()
