#!/usr/bin/env python3
"""The kitchen hub started, kept, replaced and stopped through the headless driver.

The hub listens on all addresses, so the whole test runs in a network
namespace of its own with only loopback up: it needs root and skips without.
"""
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.error
import urllib.request

DRIVER = sys.argv.pop(1) if len(sys.argv) > 1 else "orlenta-pos-headless"
IN_NAMESPACE = os.environ.get("ORLENTA_HUB_TEST_NETNS") == "1"

if not IN_NAMESPACE and os.geteuid() == 0 and shutil.which("unshare") and shutil.which("ip"):
    env = dict(os.environ, ORLENTA_HUB_TEST_NETNS="1")
    os.execvpe("unshare", ["unshare", "--net", "--", sys.executable, os.path.abspath(__file__), DRIVER] + sys.argv[1:], env)

KEY = base64.b64encode(bytes(range(32))).decode()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ping(port):
    """The hub's ping object, or None when nothing listens."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/v1/ping", timeout=10) as reply:
            return json.loads(reply.read())
    except (urllib.error.URLError, ConnectionError):
        return None


class Driver:
    """One driver process; calls are answered by id, events are collected."""

    def __init__(self, data_home):
        env = dict(os.environ, HOME=data_home, XDG_DATA_HOME=os.path.join(data_home, "data"))
        self.proc = subprocess.Popen([DRIVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        self.next_id = 0
        self.replies = {}
        self.events = []
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            message = json.loads(line)
            with self.cond:
                if "event" in message:
                    self.events.append(message)
                else:
                    self.replies[message["id"]] = message
                self.cond.notify_all()

    def call(self, cmd, args=None):
        self.next_id += 1
        ident = self.next_id
        self.proc.stdin.write(json.dumps({"id": ident, "cmd": cmd, "args": args or {}}) + "\n")
        self.proc.stdin.flush()
        with self.cond:
            if not self.cond.wait_for(lambda: ident in self.replies, timeout=60):
                raise AssertionError(f"no answer to {cmd}")
            return self.replies.pop(ident)

    def close(self):
        self.proc.stdin.close()
        code = self.proc.wait(timeout=60)
        self.reader.join(timeout=10)
        self.proc.stdout.close()
        return code


@unittest.skipUnless(IN_NAMESPACE, "needs root and unshare for a private network namespace")
class HubThroughTheDriverTest(unittest.TestCase):
    def setUp(self):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        self.home = tempfile.TemporaryDirectory()
        self.driver = Driver(self.home.name)

    def tearDown(self):
        self.assertEqual(self.driver.close(), 0)
        self.home.cleanup()

    def start(self, **args):
        settings = {"key_b64": KEY, "shop": "Corner Cafe", "branch": "Main"}
        settings.update(args)
        return self.driver.call("lan_hub_start", settings)

    def fire(self, cid):
        event = {"type": "fire", "cid": cid, "ticket_no": cid, "items": [{"id": "a", "name": "Soup", "qty": "1"}]}
        reply = self.driver.call("lan_hub_publish", {"event": event})
        self.assertTrue(reply["ok"], reply)
        return reply["value"]

    def test_the_settings_are_checked_and_a_bad_hub_id_falls_back(self):
        cases = [
            ({"key_b64": "not base64"}, "The LAN key is not base64."),
            ({"key_b64": base64.b64encode(bytes(31)).decode()}, "The LAN key must be 32 bytes."),
            ({"shop": ""}, "Shop and branch are required."),
            ({"branch": ""}, "Shop and branch are required."),
            ({"shop": "s" * 63 + "  "}, "Shop and branch are required."),
            ({"hub_id": "kitchen 2"}, None),
            ({"hub_id": "x" * 65}, None),
            ({"hub_id": ""}, None),
        ]
        for args, error in cases:
            with self.subTest(args=args):
                reply = self.start(port=0, **args)
                if error is None:
                    self.assertTrue(reply["ok"], reply)
                    self.assertEqual(reply["value"]["hub_id"], "hub")
                    self.assertEqual(self.driver.call("lan_hub_stop")["value"], None)
                else:
                    self.assertEqual(reply, {"id": reply["id"], "ok": False, "error": error})
        status = self.driver.call("lan_hub_status")["value"]
        self.assertFalse(status["running"])

    def test_without_a_port_the_hub_listens_on_47321(self):
        reply = self.start()
        self.assertTrue(reply["ok"], reply)
        status = reply["value"]
        self.assertEqual(list(status), ["running", "port", "addresses", "hub_id", "branch_hash", "started_at", "epoch",
                                        "seq", "tickets", "mdns", "requests", "refused", "clients", "error", "peers",
                                        "rpc_waiting"])
        self.assertEqual(status["port"], 47321)
        self.assertEqual(status["addresses"], [])
        self.assertFalse(status["mdns"])
        self.assertEqual(ping(47321)["branch"], status["branch_hash"])

    def test_an_identical_start_keeps_the_hub_and_a_new_port_keeps_the_board(self):
        first_port, second_port = free_port(), free_port()
        first = self.start(port=first_port, hub_id="kds")["value"]
        self.assertIsNotNone(ping(first_port))
        self.fire("T1")
        again = self.start(key_b64=" " + KEY + "\n", shop="CORNER CAFE ", port=first_port, hub_id="kds")
        self.assertTrue(again["ok"], again)
        self.assertEqual(again["value"]["started_at"], first["started_at"])
        self.assertEqual(again["value"]["requests"], 1)

        moved = self.start(port=second_port, hub_id="kds")
        self.assertTrue(moved["ok"], moved)
        self.assertEqual(moved["value"]["port"], second_port)
        self.assertEqual(moved["value"]["epoch"], first["epoch"])
        self.assertEqual(moved["value"]["tickets"], 1)
        self.assertEqual(moved["value"]["requests"], 0)
        self.assertIsNone(ping(first_port))
        self.assertEqual(ping(second_port)["hub"], "kds")

    def test_a_taken_port_gives_the_sentence_and_leaves_no_hub(self):
        self.assertTrue(self.start(port=0)["ok"])
        with socket.socket() as taken:
            taken.bind(("0.0.0.0", 0))
            taken.listen()
            port = taken.getsockname()[1]
            reply = self.start(port=port)
        self.assertEqual(reply["error"], f"Could not listen on port {port}: Address already in use")
        self.assertFalse(self.driver.call("lan_hub_status")["value"]["running"])

    def test_stop_then_start_keeps_every_ticket_and_changes_reach_the_page(self):
        self.assertTrue(self.start(port=0)["ok"])
        for cid in ("T1", "T2", "T3"):
            self.fire(cid)
        with self.driver.cond:
            self.assertTrue(self.driver.cond.wait_for(lambda: len(self.driver.events) == 3, timeout=10))
            self.assertEqual([e["payload"] for e in self.driver.events], [1, 2, 3])
            self.assertEqual({e["event"] for e in self.driver.events}, {"lan-hub:changed"})
        self.assertEqual(self.driver.call("lan_hub_stop"), {"id": self.driver.next_id, "ok": True, "value": None})
        self.assertEqual(self.driver.call("lan_hub_publish", {"event": {"type": "cancel", "cid": "T1"}})["error"],
                         "The kitchen hub is not running.")
        status = self.start(port=0)["value"]
        self.assertEqual((status["seq"], status["tickets"]), (3, 3))
        state = self.driver.call("lan_hub_state")["value"]
        self.assertEqual([t["cid"] for t in state["tickets"]], ["T1", "T2", "T3"])


if __name__ == "__main__":
    unittest.main()
