#!/usr/bin/env python3
"""The headless driver end to end: start-up, dispatcher, replies, end of input."""
import base64
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

DRIVER = sys.argv.pop(1) if len(sys.argv) > 1 else "orlenta-pos-headless"


def run_driver(lines, env_overrides=None, drop=()):
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ)
        env["HOME"] = home
        env["XDG_DATA_HOME"] = os.path.join(home, "data")
        env["XDG_CONFIG_HOME"] = os.path.join(home, "config")
        for name in drop:
            env.pop(name, None)
        env.update(env_overrides or {})
        proc = subprocess.run([DRIVER], input="".join(l + "\n" for l in lines), capture_output=True, text=True,
                              env=env, timeout=60)
        return proc, sorted(os.listdir(home))


class DriverTest(unittest.TestCase):
    def test_replies_by_id(self):
        proc, _ = run_driver([
            json.dumps({"id": 1, "cmd": "lan_private_addresses"}),
            json.dumps({"id": "two", "cmd": "print_Raw", "args": {}}),
            json.dumps({"id": 3, "cmd": " lan_private_addresses"}),
            json.dumps({"id": 4, "window": "customer-display", "cmd": "lan_private_addresses", "args": None}),
            json.dumps({"id": 5, "cmd": "nothing", "raw_b64": "AAEC"}),
        ])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        replies = {r["id"]: r for r in map(json.loads, proc.stdout.splitlines())}
        self.assertEqual(set(replies), {1, "two", 3, 4, 5})
        self.assertTrue(replies[1]["ok"])
        self.assertIsInstance(replies[1]["value"], list)
        self.assertEqual(replies["two"], {"id": "two", "ok": False, "error": "Command print_Raw not allowed by ACL"})
        self.assertEqual(replies[3]["error"], "Command  lan_private_addresses not allowed by ACL")
        self.assertTrue(replies[4]["ok"])
        self.assertEqual(replies[5]["error"], "Command nothing not allowed by ACL")

    def test_every_call_passes_the_permission_tables_for_its_window(self):
        cases = [
            ("customer-display", "plugin:autostart|enable", "Command plugin:autostart|enable not allowed by ACL"),
            ("customer-display", "plugin:updater|check", "Command plugin:updater|check not allowed by ACL"),
            ("main", "plugin:updater|download_and_install", "plugin updater not found"),
            ("main", "plugin:log|log", "Command plugin:log|log not allowed by ACL"),
            ("main", "plugin:shell|execute", "Command plugin:shell|execute not allowed by ACL"),
            ("Main", "machine_id", "Command machine_id not allowed by ACL"),
            ("kitchen", "machine_id", "Command machine_id not allowed by ACL"),
        ]
        proc, _ = run_driver([json.dumps({"id": i, "window": w, "cmd": c}) for i, (w, c, _) in enumerate(cases)] +
                             [json.dumps({"id": "display", "window": "customer-display", "cmd": "print_raw",
                                          "args": {}}),
                              json.dumps({"id": "autostart", "cmd": "plugin:autostart|is_enabled"})])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        replies = {r["id"]: r for r in map(json.loads, proc.stdout.splitlines())}
        for i, (window, command, error) in enumerate(cases):
            self.assertEqual(replies[i], {"id": i, "ok": False, "error": error}, (window, command))
        self.assertEqual(replies["autostart"], {"id": "autostart", "ok": True, "value": False})
        # Admitted from the customer display: the command itself reads the arguments.
        self.assertTrue(replies["display"]["error"].startswith("invalid args `target` for command `print_raw`"),
                        replies["display"])

    def test_bad_lines_are_refused_and_do_not_stop_the_driver(self):
        proc, _ = run_driver(["not json", "[1]", json.dumps({"id": 9}), json.dumps({"id": 10, "cmd": "x"})])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        replies = list(map(json.loads, proc.stdout.splitlines()))
        self.assertEqual(len(replies), 4)
        self.assertTrue(all(not r["ok"] for r in replies))
        self.assertEqual(replies[-1]["id"], 10)

    def test_a_line_that_cannot_be_read_is_answered_with_the_id_read_before(self):
        deep = "[" * 200 + "]" * 200
        proc, _ = run_driver([
            '{"id":11,"cmd":"lan_private_addresses","args":{',
            '{"id":12,"cmd":"local_store_query","args":' + deep + '}',
            '{"id":13,"cmd":"lan_private_addresses","args":' + deep + '}',
            # An earlier "args" with an invalid escape: no JSON, so the query never runs.
            '{"id":14,"cmd":"local_store_query","args":"\\a","args":{"sql":"SELECT 1","params":[]}}',
            '{"cmd":"lan_private_addresses","id":15 x',
            '{"id":{"a":1,',
            '{"cmd":"lan_private_addresses","args":{',
        ])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        replies = list(map(json.loads, proc.stdout.splitlines()))
        self.assertEqual([r["id"] for r in replies], [11, 12, 13, 14, 15, None, None])
        for reply in replies:
            self.assertFalse(reply["ok"], reply)
            self.assertTrue(reply["error"].startswith("the line is not JSON: "), reply)
        self.assertEqual(replies[1]["error"], "the line is not JSON: nesting too deep")
        self.assertEqual(replies[2]["error"], "the line is not JSON: nesting too deep")

    def test_a_statement_field_given_twice_is_an_argument_error(self):
        # Written by hand: a JSON encoder cannot give one key twice.
        proc, _ = run_driver([
            '{"id":1,"cmd":"local_store_batch","args":{"statements":[{"sql":"CREATE TABLE t (a)","sql":"x"}]}}',
            '{"id":2,"cmd":"local_store_batch","args":{"statements":[["CREATE TABLE t (a)"],'
            '{"sql":"INSERT INTO t VALUES (?)","params":[1],"params":[2]}]}}',
            '{"id":3,"cmd":"local_store_batch","args":{"statements":[{"sql":"CREATE TABLE t (a)","x":1,"x":2}]}}',
        ])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        replies = {r["id"]: r for r in map(json.loads, proc.stdout.splitlines())}
        bad = "invalid args `statements` for command `local_store_batch`: duplicate field "
        self.assertEqual(replies[1], {"id": 1, "ok": False, "error": bad + "`sql`"})
        self.assertEqual(replies[2], {"id": 2, "ok": False, "error": bad + "`params`"})
        self.assertEqual(replies[3], {"id": 3, "ok": True, "value": None})

    def test_without_a_home_folder_setup_fails_without_a_crash_file(self):
        proc, home_entries = run_driver([], drop=("HOME", "XDG_DATA_HOME"))
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("Failed to setup app: error encountered during setup hook: unknown path", proc.stderr)
        self.assertEqual(proc.stdout, "")
        self.assertEqual(home_entries, [])

    def test_the_file_and_http_services_answer_inside_their_scopes(self):
        with tempfile.TemporaryDirectory() as home:
            env = {"HOME": home, "XDG_DATA_HOME": os.path.join(home, "data")}
            data = os.path.join(home, "data", "com.orlenta.posapp")
            outside = os.path.join(data, "..", "..", ".bashrc")
            # Calls run side by side, so the file is written in a run of its own first.
            written, _ = run_driver([json.dumps({"id": 1, "cmd": "plugin:fs|write_text_file",
                                                 "args": {"path": os.path.join(data, "note.txt"), "data": "till 4"}})],
                                    env_overrides=env)
            calls = [
                (2, "plugin:fs|read_text_file", {"path": "note.txt", "baseDir": "appdata"}),
                (3, "plugin:fs|read_text_file", {"path": outside}),
                (4, "plugin:fs|scope-app-index", {}),
                (5, "plugin:http|fetch", {"url": "http://127.0.0.1:9/"}),
            ]
            proc, _ = run_driver([json.dumps({"id": i, "cmd": c, "args": a}) for i, c, a in calls], env_overrides=env)
        self.assertEqual(written.stdout, '{"id":1,"ok":true,"value":null}\n', written.stderr)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        replies = {r["id"]: r for r in map(json.loads, proc.stdout.splitlines())}
        self.assertEqual(replies[2], {"id": 2, "ok": True, "value": "till 4"})
        self.assertEqual(replies[3]["error"], "path not allowed on the configured scope: " + outside)
        self.assertEqual(replies[4]["error"], "Command scope-app-index not found")
        self.assertEqual(replies[5]["error"], "url not allowed on the configured scope: http://127.0.0.1:9/")

    def test_bytes_come_as_base64_and_a_closed_handle_is_gone(self):
        with tempfile.TemporaryDirectory() as home:
            env = {"HOME": home, "XDG_DATA_HOME": os.path.join(home, "data")}
            data = os.path.join(home, "data", "com.orlenta.posapp")
            path = os.path.join(data, "till.bin")
            empty = os.path.join(data, "empty.bin")
            content = bytes([0, 255, 0x80, 0xC3, 0x28, 10]) + bytes(range(256)) * 1024
            written, _ = run_driver([
                json.dumps({"id": 1, "cmd": "plugin:fs|write_file", "args": {"path": path, "data": list(content)}}),
                json.dumps({"id": 2, "cmd": "plugin:fs|write_file", "args": {"path": empty, "data": []}}),
                json.dumps({"id": 3, "cmd": "plugin:fs|open", "args": {"path": path}}),
            ], env_overrides=env)
            self.assertEqual(written.returncode, 0, written.stderr)
            proc, _ = run_driver([json.dumps({"id": 4, "cmd": "plugin:fs|read_file", "args": {"path": path}}),
                                  json.dumps({"id": 5, "cmd": "plugin:fs|read_file", "args": {"path": empty}})],
                                 env_overrides=env)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            lines = [json.loads(line) for line in proc.stdout.splitlines()]
            replies = {reply["id"]: reply for reply in lines}
            self.assertEqual(len(lines), 2)
            # Handle ids are counted from 1 in each run.
            handle = [
                (7, "plugin:fs|open", {"path": path}),
                (8, "plugin:fs|read", {"rid": 1, "len": 6}),
                (9, "plugin:resources|close", {"rid": 1}),
                (10, "plugin:fs|read", {"rid": 1, "len": 6}),
                (11, "plugin:resources|close", {"rid": 1}),
            ]
            # One call at a time, in one run: each waits for the answer before.
            with subprocess.Popen([DRIVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                  env=dict(os.environ, **env)) as proc:
                for i, c, a in handle:
                    proc.stdin.write(json.dumps({"id": i, "cmd": c, "args": a}) + "\n")
                    proc.stdin.flush()
                    reply = json.loads(proc.stdout.readline())
                    self.assertEqual(reply["id"], i)
                    replies[i] = reply
                proc.stdin.close()
                self.assertEqual(proc.stdout.read(), "")
                self.assertEqual(proc.wait(timeout=60), 0)
        self.assertEqual(replies[4], {"id": 4, "ok": True, "bytes_b64": base64.b64encode(content).decode()})
        self.assertEqual(base64.b64decode(replies[4]["bytes_b64"]), content)
        self.assertEqual(replies[5], {"id": 5, "ok": True, "bytes_b64": ""})
        self.assertEqual(replies[7], {"id": 7, "ok": True, "value": 1})
        self.assertEqual(replies[8], {"id": 8, "ok": True, "bytes_b64": base64.b64encode(content[:6]).decode()})
        self.assertEqual(replies[9], {"id": 9, "ok": True, "value": None})
        self.assertEqual(replies[10], {"id": 10, "ok": False, "error": "no open file with the id 1"})
        self.assertEqual(replies[11], {"id": 11, "ok": False, "error": "no open resource with the id 1"})

    def test_a_long_line_is_read_whole_and_the_next_one_after_it(self):
        # 256 MiB reach the driver in many reads, and both lines are answered.
        # Each byte searched once takes about 25 s on one core under the
        # sanitizer, and over 60 s on two cores busy with other tests: the
        # deadline only ends a driver that never finishes.
        def feed(stdin):
            try:
                stdin.write(json.dumps({"id": 1, "cmd": "lan_private_addresses"}).encode())
                padding = b" " * (1 << 20)
                for _ in range(256):
                    stdin.write(padding)
                stdin.write(b"\n" + json.dumps({"id": 2, "cmd": "lan_private_addresses"}).encode() + b"\n")
                stdin.close()
            except BrokenPipeError:
                pass

        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"))
            with subprocess.Popen([DRIVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env) as proc:
                writer = threading.Thread(target=feed, args=(proc.stdin,))
                writer.start()
                try:
                    self.assertEqual(proc.wait(timeout=900), 0)
                finally:
                    proc.kill()
                    writer.join()
                replies = [json.loads(line) for line in proc.stdout.read().splitlines()]
        self.assertEqual([(r["id"], r["ok"]) for r in replies], [(1, True), (2, True)])

    def test_the_end_of_input_ends_the_run_at_once_with_many_watches_of_a_busy_folder(self):
        # 200 watches of a folder whose files are rewritten all the time; the
        # last calls (a watch and an unwatch) come right before the end of
        # input. This once took more than 20 s to end.
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"))
            data = os.path.join(home, "data", "com.orlenta.posapp")
            os.makedirs(data)
            writing = threading.Event()
            writing.set()

            def rewrite():
                while writing.is_set():
                    for i in range(4):
                        with open(os.path.join(data, "busy-%d.json" % i), "w") as f:
                            f.write("x")
                    time.sleep(0.001)

            def watch(i):
                return json.dumps({"id": i, "cmd": "plugin:fs|watch", "args": {"paths": [data]}}) + "\n"

            replies = {}
            events = []
            with subprocess.Popen([DRIVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                  env=env) as proc:
                def read():
                    for line in proc.stdout:
                        message = json.loads(line)
                        if "id" in message:
                            replies[message["id"]] = message
                        else:
                            events.append(message)

                reader = threading.Thread(target=read)
                writer = threading.Thread(target=rewrite)
                reader.start()
                try:
                    proc.stdin.write("".join(watch(i) for i in range(200)))
                    proc.stdin.flush()
                    writer.start()
                    deadline = time.monotonic() + 60
                    while (len(replies) < 200 or len(events) < 500) and time.monotonic() < deadline:
                        time.sleep(0.01)
                    proc.stdin.write(watch(200) + json.dumps({"id": 201, "cmd": "plugin:fs|unwatch",
                                                              "args": {"rid": 1}}) + "\n")
                    proc.stdin.close()
                    ended = time.monotonic()
                    try:
                        code = proc.wait(timeout=60)
                    except subprocess.TimeoutExpired:
                        self.fail("the run did not end within 60 s of the end of its input")
                    ended = time.monotonic() - ended
                finally:
                    writing.clear()
                    proc.kill()
                    reader.join()
                    if writer.is_alive():
                        writer.join()
        self.assertEqual(code, 0)
        self.assertLess(ended, 10)
        self.assertEqual(sorted(replies), list(range(202)))
        self.assertTrue(all(reply["ok"] for reply in replies.values()), replies)
        self.assertEqual(events[0]["event"], "fs:watch")
        self.assertEqual(sorted(events[0]["payload"]), ["id", "kind", "paths"])


if __name__ == "__main__":
    unittest.main()
