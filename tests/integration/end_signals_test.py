#!/usr/bin/env python3
"""SIGTERM, SIGINT and SIGHUP end the headless driver as the end of its input
does: the calls already sent are answered, every service ends (the cookie jar
is written whole, the window state kept) and the process exits with 0.

The page's HTTP scope allows port 8000 on loopback only, so the test server
listens there: in a network namespace of the test's own when it runs as root,
else on the machine's loopback when that port is free (skipped when it is not).
"""
import http.server
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

DRIVER = sys.argv.pop(1) if len(sys.argv) > 1 else "orlenta-pos-headless"
IDENTIFIER = "com.orlenta.posapp"
IN_NAMESPACE = os.environ.get("ORLENTA_SIGNALS_TEST_NETNS") == "1"

if not IN_NAMESPACE and os.geteuid() == 0 and shutil.which("unshare") and shutil.which("ip"):
    env = dict(os.environ, ORLENTA_SIGNALS_TEST_NETNS="1")
    os.execvpe("unshare", ["unshare", "--net", "--", sys.executable, os.path.abspath(__file__), DRIVER] + sys.argv[1:],
               env)

END_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 8000), Handler)
        self.release = threading.Event()
        self.held = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    """/set?name=value&...: sets each as a cookie for an hour; /hold: answers
    once the test releases it."""

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/hold":
            self.server.held.set()
            self.server.release.wait(120)
        self.send_response(200)
        for name, value in urllib.parse.parse_qsl(url.query):
            self.send_header("Set-Cookie", f"{name}={value}; Path=/; Max-Age=3600")
        body = url.path.encode()
        self.send_header("Content-Length", str(len(body)))
        try:
            self.end_headers()
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # a held request's driver may have ended meanwhile

    def log_message(self, *args):
        pass


def start_server():
    if IN_NAMESPACE:
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    try:
        return Server()
    except OSError as error:
        raise unittest.SkipTest(f"port 8000 on loopback is taken ({error}) and only root can make a namespace")


class Driver:
    """The driver with a temporary home, started as from a terminal: each end
    signal at its default action unless `ignored` names it."""

    def __init__(self, home, ignored=()):
        self.home = home
        env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "all_proxy", "xdg_runtime_dir")}
        env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"))

        def dispositions():
            for number in END_SIGNALS:
                signal.signal(number, signal.SIG_IGN if number in ignored else signal.SIG_DFL)

        self.proc = subprocess.Popen([DRIVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env,
                                     preexec_fn=dispositions)
        self.lines = queue.Queue()
        self.replies = {}
        self.reader = threading.Thread(target=self._read)
        self.reader.start()
        self.next = 0

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(json.loads(line))

    def send(self, cmd, args):
        self.next += 1
        self.proc.stdin.write(json.dumps({"id": self.next, "cmd": cmd, "args": args}) + "\n")
        self.proc.stdin.flush()
        return self.next

    def reply(self, id, timeout=60):
        while id not in self.replies:
            message = self.lines.get(timeout=timeout)
            if "id" in message:
                self.replies[message["id"]] = message
        return self.replies[id]

    def call(self, cmd, args):
        reply = self.reply(self.send(cmd, args))
        if not reply["ok"]:
            raise AssertionError(f"{cmd}: {reply}")
        return reply["value"]

    def fetch(self, path):
        """Fetches `path` from the test server; the head's status."""
        rid = self.call("plugin:http|fetch", {"url": "http://127.0.0.1:8000" + path})
        status = self.call("plugin:http|fetch_send", {"rid": rid})["status"]
        self.call("plugin:http|fetch_read_body", {"rid": rid})
        return status

    def wait(self):
        """The exit status; fails when the driver does not end. The limit only
        ends a driver that hangs."""
        try:
            return self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            raise AssertionError("the driver did not end")

    def close(self):
        self.proc.kill()
        self.proc.wait()
        self.reader.join()
        self.proc.stdin.close()
        self.proc.stdout.close()

    def cookies(self):
        """The jar file's cookies as {name: value}."""
        try:
            with open(os.path.join(self.home, "cache", IDENTIFIER, ".cookies")) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return {}
        fields = [line.split("\t") for line in lines if line and not line.startswith("#")]
        return {f[5]: f[6] for f in fields if len(f) == 7}

    def window_state_kept(self):
        return os.path.exists(os.path.join(self.home, "data", IDENTIFIER, ".window-state.json"))


class EndSignalsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = start_server()
        cls.serving = threading.Thread(target=cls.server.serve_forever)
        cls.serving.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.release.set()
        cls.server.shutdown()
        cls.serving.join()
        cls.server.server_close()

    def setUp(self):
        self.server.release.clear()
        self.server.held.clear()

    def driver(self, **options):
        home = tempfile.mkdtemp(prefix="orlenta-signals-")
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        driver = Driver(home, **options)
        self.addCleanup(driver.close)
        return driver

    def test_each_signal_ends_the_run_and_the_jar_keeps_the_cookies_set_a_second_before(self):
        # A logout may send SIGHUP and SIGTERM one right after the other.
        for sent in ([signal.SIGTERM], [signal.SIGINT], [signal.SIGHUP], [signal.SIGHUP, signal.SIGTERM]):
            with self.subTest(sent=[s.name for s in sent]):
                driver = self.driver()
                self.assertEqual(driver.fetch("/set?till=4"), 200)
                self.assertEqual(driver.fetch("/set?shift=late&drawer=" + sent[0].name), 200)
                time.sleep(1)
                for number in sent:
                    driver.proc.send_signal(number)
                self.assertEqual(driver.wait(), 0)
                self.assertEqual(driver.cookies(), {"till": "4", "shift": "late", "drawer": sent[0].name})
                self.assertTrue(driver.window_state_kept())

    def sigterm_while_a_send_waits(self, driver, target):
        """Sends `target` on the server that holds its answer, then SIGTERM;
        the id of the send, not answered yet."""
        self.assertEqual(driver.fetch("/set?till=4"), 200)
        rid = driver.call("plugin:http|fetch", {"url": "http://127.0.0.1:8000" + target})
        held = driver.send("plugin:http|fetch_send", {"rid": rid})
        self.assertTrue(self.server.held.wait(60))
        driver.proc.send_signal(signal.SIGTERM)
        time.sleep(1)
        self.assertIsNone(driver.proc.poll(), "the run ended before its last call was answered")
        return held

    def test_a_call_already_sent_is_answered_before_the_signal_ends_the_run(self):
        driver = self.driver()
        held = self.sigterm_while_a_send_waits(driver, "/hold?shift=late")
        self.server.release.set()
        self.assertEqual(driver.wait(), 0)
        self.assertEqual(driver.reply(held)["value"]["status"], 200)
        self.assertEqual(driver.cookies(), {"till": "4", "shift": "late"})

    def test_a_second_signal_ends_the_run_without_the_answers_still_to_come(self):
        driver = self.driver()
        held = self.sigterm_while_a_send_waits(driver, "/hold")
        driver.proc.send_signal(signal.SIGINT)
        self.assertEqual(driver.wait(), 0)
        # Ended by the run's end, not by the client's time-out.
        self.assertEqual(driver.reply(held), {"id": held, "ok": False, "error": "the request was canceled"})
        self.assertEqual(driver.cookies(), {"till": "4"})

    def test_a_signal_ignored_at_the_start_stays_ignored_and_the_others_still_end_the_run(self):
        # As under nohup.
        driver = self.driver(ignored=(signal.SIGHUP,))
        self.assertEqual(driver.fetch("/set?till=4"), 200)
        driver.proc.send_signal(signal.SIGHUP)
        self.assertEqual(driver.call("plugin:app|name", {}), "Orlenta POS")
        driver.proc.send_signal(signal.SIGTERM)
        self.assertEqual(driver.wait(), 0)
        self.assertEqual(driver.cookies(), {"till": "4"})


if __name__ == "__main__":
    unittest.main()
