"""An independent multicast DNS peer for the tests: python-zeroconf, driven by
one JSON command per line on standard input, answering one JSON event per
line on standard output. It runs inside the test's own network namespace.

Commands:
  {"op": "register", "services": [{"type", "name", "port", "server",
                                   "addresses": [dotted], "txt": {key: text or null}}]}
      -> {"event": "registered"} once every service is announced and
         answers queries at once
  {"op": "unregister", "name": instance}        -> {"event": "unregistered"}
  {"op": "browse", "type": type}                -> {"event": "browsing"}, then
      {"event": "added" | "updated", "name", "server", "port", "addresses", "txt"}
      and {"event": "removed", "name"} as services come and go
  {"op": "listen", "host": dotted, "port": n}   -> {"event": "listening"}; every
      connection is accepted and closed (a printer's raw port)
"""
import asyncio
import json
import socket
import sys
import threading
import time

from zeroconf import IPVersion, ServiceBrowser, ServiceInfo, ServiceStateChange, Zeroconf

out_lock = threading.Lock()


def say(event):
    with out_lock:
        sys.stdout.write(json.dumps(event) + "\n")
        sys.stdout.flush()


zc = Zeroconf(ip_version=IPVersion.V4Only)
registered = {}
browsers = []
listeners = []


def resolve(zeroconf, service_type, name, state_change):
    info = zeroconf.get_service_info(service_type, name, timeout=3000)
    if info is None:
        return
    txt = {k.decode("utf-8", "replace"): None if v is None else v.decode("utf-8", "replace")
           for k, v in info.properties.items()}
    say({"event": "added" if state_change is ServiceStateChange.Added else "updated", "name": name,
         "server": info.server, "port": info.port, "addresses": info.parsed_addresses(), "txt": txt})


def on_change(zeroconf, service_type, name, state_change):
    if state_change is ServiceStateChange.Removed:
        say({"event": "removed", "name": name})
        return
    # Resolving may wait; a goodbye that arrives meanwhile is reported at once.
    threading.Thread(target=resolve, args=(zeroconf, service_type, name, state_change), daemon=True).start()


def register(services):
    infos = []
    for s in services:
        info = ServiceInfo(s["type"], s["name"] + "." + s["type"], port=s["port"], properties=s.get("txt", {}),
                           server=s["server"], addresses=[socket.inet_aton(a) for a in s["addresses"]])
        registered[s["name"]] = info
        infos.append(info)

    async def all_announced():
        announcements = await asyncio.gather(*(zc.async_register_service(i) for i in infos))
        await asyncio.gather(*announcements)

    asyncio.run_coroutine_threadsafe(all_announced(), zc.loop).result()
    # A responder multicasts a record again only a second after it last did
    # (RFC 6762, 6.2); from then on a browser that starts is answered at once,
    # as it would be by a printer that announced itself long ago.
    time.sleep(1)


def listen(host, port):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((host, port))
    server.listen(64)
    listeners.append(server)

    def accept_all():
        while True:
            try:
                connection, _ = server.accept()
            except OSError:
                return
            connection.close()

    threading.Thread(target=accept_all, daemon=True).start()


for line in sys.stdin:
    command = json.loads(line)
    op = command["op"]
    if op == "register":
        register(command["services"])
        say({"event": "registered"})
    elif op == "unregister":
        zc.unregister_service(registered.pop(command["name"]))
        say({"event": "unregistered"})
    elif op == "browse":
        browsers.append(ServiceBrowser(zc, command["type"], handlers=[on_change]))
        say({"event": "browsing"})
    elif op == "listen":
        listen(command["host"], command["port"])
        say({"event": "listening"})

for browser in browsers:
    browser.cancel()
zc.close()
