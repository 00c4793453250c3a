"""Evaluates a script in a page of a running program through WebKit's remote inspector
(the program started with WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:PORT).

    page_eval.py PORT URL-PART EXPRESSION     prints the value as JSON, once
    page_eval.py PORT URL-PART EXPRESSION --every SECONDS
                                              prints it again whenever it changes
    page_eval.py PORT URL-PART --heap         prints the bytes the page's script heap
                                              holds after a collection, once, as
                                              {"cells": all, "code": compiled code,
                                              "strings": strings}

The first page whose address contains URL-PART is used. A single look exits with 2 when
no such page is listed, 3 when the expression threw and 1 when the inspector would not
answer; watching waits for the page, goes on past a throw and finds the page again when
its socket goes, until it is stopped. What a look waited for and why it connected again
goes to standard error, each line with the seconds since it began.

The inspector serves one client a page. A client that connects while the inspector still
holds an earlier one of the page (one just closed, on a busy machine) is never told the
page's target and waits in vain; it is given up after a while and the next try comes
later each time, so that the inspector can let the earlier one go. A connection that has
its target is never given up for slowness alone: a loaded machine answers late."""

import base64
import json
import os
import re
import socket
import struct
import sys
import time
import urllib.request

# Cells the compiler makes beside code: objects' shapes and scopes' tables.
COMPILED = {"Structure", "StructureRareData", "SymbolTable"}
# How long a new connection waits to be told the page's target.
TARGET_PATIENCE = 30
# How long a page that has its target may take over one evaluation.
ANSWER_PATIENCE = 180
# How long a single look goes on trying connections.
LOOK_PATIENCE = 150
# How often a wait wakes to check its limit.
TICK = 5

BEGAN = time.monotonic()


class Unanswered(OSError):
    """A connection given up on: the inspector did not answer it in time."""


def note(text):
    print(f"{time.monotonic() - BEGAN:.1f}s {text}"[:400], file=sys.stderr, flush=True)


def targets(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=60) as r:
        html = r.read().decode("utf-8", "replace")
    rows = re.findall(r'<div class="targeturl">([^<]*)</div>.*?/socket/(\d+)/(\d+)/(\w+)', html)
    return [(url, f"/socket/{c}/{t}/{kind}") for url, c, t, kind in rows]


class Socket:
    def __init__(self, port, path):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=TICK)
        key = base64.b64encode(os.urandom(16)).decode()
        self.s.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                        f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                        "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        deadline = time.monotonic() + TARGET_PATIENCE
        while b"\r\n\r\n" not in head:
            try:
                chunk = self.s.recv(4096)
            except socket.timeout:
                if time.monotonic() > deadline:
                    self.s.close()
                    raise Unanswered(f"the inspector did not take the connection in {TARGET_PATIENCE} s")
                continue
            if not chunk:
                self.s.close()
                raise OSError("the inspector closed the connection")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            self.s.close()
            raise OSError("the inspector refused the socket: " + head.split(b"\r\n", 1)[0].decode())
        self.buf = head.split(b"\r\n\r\n", 1)[1]
        self.partial = b""

    def close(self):
        self.s.close()

    def send(self, obj):
        data = json.dumps(obj).encode()
        mask = os.urandom(4)
        n = len(data)
        head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else
                                bytes([0x80 | 126]) + struct.pack(">H", n) if n < 65536 else
                                bytes([0x80 | 127]) + struct.pack(">Q", n))
        self.s.settimeout(None)
        try:
            self.s.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))
        finally:
            self.s.settimeout(TICK)

    def _frame(self):
        """The next whole frame (first byte, payload) taken from the buffer; None while
        it has not all come."""
        b = self.buf
        if len(b) < 2:
            return None
        n, at = b[1] & 0x7F, 2
        if n == 126:
            if len(b) < 4:
                return None
            n, at = struct.unpack(">H", b[2:4])[0], 4
        elif n == 127:
            if len(b) < 10:
                return None
            n, at = struct.unpack(">Q", b[2:10])[0], 10
        if len(b) < at + n:
            return None
        self.buf = b[at + n:]
        return b[0], b[at:at + n]

    def receive(self):
        """The next message. Raises socket.timeout after TICK seconds without one and
        loses nothing by it: a frame is taken from the buffer only once it is whole."""
        while True:
            frame = self._frame()
            if frame is None:
                chunk = self.s.recv(65536)
                if not chunk:
                    raise OSError("the inspector closed the connection")
                self.buf += chunk
                continue
            b0, payload = frame
            op = b0 & 0x0F
            if op == 8:
                raise OSError("the inspector closed the socket")
            if op in (0, 1, 2):
                self.partial += payload
                if b0 & 0x80:
                    message, self.partial = self.partial, b""
                    return json.loads(message.decode("utf-8", "replace"))


class Page:
    """One page target; messages go to its current frame target."""

    def __init__(self, port, path):
        self.ws = Socket(port, path)
        self.target = None
        self.next = 1
        self.ws.send({"id": 0, "method": "Target.setPauseOnStart", "params": {"pauseOnStart": False}})

    def close(self):
        self.ws.close()

    def _pump(self, want=None):
        m = self.ws.receive()
        method = m.get("method")
        if method == "Target.targetCreated":
            info = m["params"]["targetInfo"]
            if info.get("type") in ("page", "frame") and not info.get("isProvisional"):
                self.target = info["targetId"]
        elif method == "Target.didCommitProvisionalTarget":
            self.target = m["params"]["newTargetId"]
        elif method == "Target.targetDestroyed":
            if m["params"].get("targetId") == self.target:
                self.target = None
        elif method == "Target.dispatchMessageFromTarget" and want is not None:
            inner = json.loads(m["params"]["message"])
            if inner.get("id") == want:
                return inner
        return None

    def _send(self, expression):
        n = self.next
        self.next += 1
        if isinstance(expression, dict):
            inner = dict(expression, id=n)
        else:
            inner = {"id": n, "method": "Runtime.evaluate",
                     "params": {"expression": expression, "returnByValue": True}}
        self.ws.send({"id": 100000 + n, "method": "Target.sendMessageToTarget",
                      "params": {"targetId": self.target, "message": json.dumps(inner)}})
        return n

    def evaluate(self, expression):
        began = time.monotonic()
        n, sent_to = None, None
        while True:
            # Sent again to the page's new target when it changed under the evaluation (a
            # navigation): the old one never answers.
            if self.target is not None and self.target != sent_to:
                n, sent_to = self._send(expression), self.target
            try:
                answer = self._pump(n)
            except socket.timeout:
                waited = time.monotonic() - began
                if sent_to is None and waited > TARGET_PATIENCE:
                    raise Unanswered(f"the page's target did not show in {waited:.0f} s")
                if waited > ANSWER_PATIENCE:
                    raise Unanswered(f"the page did not answer in {waited:.0f} s")
                continue
            if answer is not None:
                result = answer.get("result", {})
                if "error" in answer or result.get("wasThrown"):
                    raise ValueError(json.dumps(answer)[:2000])
                if isinstance(expression, dict):
                    return result
                return result.get("result", {}).get("value")

    def heap(self):
        """The live cells' bytes in the page's script heap, after a full collection: all
        of them, those of compiled code and those of strings. The engine keeps compiled
        scripts (and their strings) in a cache that fills and empties on its own schedule,
        so what a page itself holds is best read without them."""
        self.evaluate({"method": "Heap.gc"})
        shot = json.loads(self.evaluate({"method": "Heap.snapshot"})["snapshotData"])
        # A node is id, size, class, flags (and label, cell and wrapped addresses when
        # the snapshot is the one for debugging the collector).
        stride = 7 if shot.get("type") == "GCDebugging" else 4
        names, nodes = shot["nodeClassNames"], shot["nodes"]
        out = {"cells": 0, "code": 0, "strings": 0}
        for i in range(0, len(nodes), stride):
            size, name = nodes[i + 1], names[nodes[i + 2]]
            out["cells"] += size
            if name.endswith(("CodeBlock", "Executable")) or name in COMPILED:
                out["code"] += size
            elif name == "string":
                out["strings"] += size
        return out


def find(port, part, every):
    listed = None
    while True:
        try:
            rows = targets(port)
        except OSError as e:
            rows = []
            if every is not None and listed != str(e):
                note(f"the inspector's list could not be read: {e}")
                listed = str(e)
        found = [p for url, p in rows if part in url]
        # Watching waits for the page to show; a single look does not.
        if found or every is None:
            return found[0] if found else None
        urls = [url for url, _ in rows]
        if rows and listed != urls:
            note(f"no page with {part} among {urls}")
            listed = urls
        time.sleep(every)


def look(port, part, expression, heap=False):
    path = find(port, part, None)
    if path is None:
        return 2
    pause, give_up = 1, time.monotonic() + LOOK_PATIENCE
    while True:
        page = None
        try:
            page = Page(port, path)
            value = page.heap() if heap else page.evaluate(expression)
            print(json.dumps(value, ensure_ascii=False), flush=True)
            return 0
        except ValueError as e:
            print(str(e), file=sys.stderr)
            return 3
        except Unanswered as e:
            # An earlier hold on the page ends by itself; a page another client watches
            # stays refused.
            if time.monotonic() + pause > give_up:
                raise
            note(f"{e}; trying again")
        finally:
            if page is not None:
                page.close()
        time.sleep(pause)
        pause = min(pause * 2, 16)


def watch(port, part, expression, every):
    # Watching outlives a page still loading (the expression throws) and a page whose
    # socket went (it is looked up again).
    last = object()
    page = None
    pause = every
    while True:
        try:
            if page is None:
                path = find(port, part, every)
                page = Page(port, path)
                note(f"watching {path}")
            value = page.evaluate(expression)
            pause = every
            if value != last:
                print(json.dumps(value, ensure_ascii=False), flush=True)
                last = value
        except ValueError as e:
            note(str(e)[:300])
        except OSError as e:
            note(str(e)[:300])
            if page is not None:
                page.close()
            page = None
            pause = min(max(pause * 2, 1), 16)
        time.sleep(pause)


def main():
    port, part, expression = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    if expression == "--heap":
        return look(port, part, None, heap=True)
    if len(sys.argv) > 5 and sys.argv[4] == "--every":
        watch(port, part, expression, float(sys.argv[5]))
    return look(port, part, expression)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (OSError, KeyboardInterrupt) as e:
        print(str(e), file=sys.stderr)
        sys.exit(1)
