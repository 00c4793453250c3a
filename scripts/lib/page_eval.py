"""Evaluates a script in a page of a running program through WebKit's remote inspector
(the program started with WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:PORT).

    page_eval.py PORT URL-PART EXPRESSION     prints the value as JSON, once
    page_eval.py PORT URL-PART EXPRESSION --every SECONDS
                                              prints it again whenever it changes

The first page whose address contains URL-PART is used. A single look exits with 2 when
no such page is listed and 3 when the expression threw; watching waits for the page,
goes on past a throw and finds the page again when its socket goes, until it is stopped."""

import base64
import json
import os
import re
import socket
import struct
import sys
import time
import urllib.request


def targets(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=10) as r:
        html = r.read().decode("utf-8", "replace")
    rows = re.findall(r'<div class="targeturl">([^<]*)</div>.*?/socket/(\d+)/(\d+)/(\w+)', html)
    return [(url, f"/socket/{c}/{t}/{kind}") for url, c, t, kind in rows]


class Socket:
    def __init__(self, port, path):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.s.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                        f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                        "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.s.recv(4096)
            if not chunk:
                raise OSError("the inspector closed the connection")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise OSError("the inspector refused the socket: " + head.split(b"\r\n", 1)[0].decode())
        self.buf = head.split(b"\r\n\r\n", 1)[1]

    def send(self, obj):
        data = json.dumps(obj).encode()
        mask = os.urandom(4)
        n = len(data)
        head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else
                                bytes([0x80 | 126]) + struct.pack(">H", n) if n < 65536 else
                                bytes([0x80 | 127]) + struct.pack(">Q", n))
        self.s.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _take(self, n):
        while len(self.buf) < n:
            chunk = self.s.recv(65536)
            if not chunk:
                raise OSError("the inspector closed the connection")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def receive(self):
        message = b""
        while True:
            b0, b1 = self._take(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._take(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._take(8))[0]
            payload = self._take(n)
            op = b0 & 0x0F
            if op == 8:
                raise OSError("the inspector closed the socket")
            if op in (0, 1, 2):
                message += payload
                if b0 & 0x80:
                    return json.loads(message.decode("utf-8", "replace"))


class Page:
    """One page target; messages go to its current frame target."""

    def __init__(self, port, path):
        self.ws = Socket(port, path)
        self.target = None
        self.next = 1
        self.ws.send({"id": 0, "method": "Target.setPauseOnStart", "params": {"pauseOnStart": False}})

    def _pump(self, want=None):
        m = self.ws.receive()
        if m.get("method") == "Target.targetCreated":
            info = m["params"]["targetInfo"]
            if info.get("type") in ("page", "frame") and not info.get("isProvisional"):
                self.target = info["targetId"]
        elif m.get("method") == "Target.didCommitProvisionalTarget":
            self.target = m["params"]["newTargetId"]
        elif m.get("method") == "Target.dispatchMessageFromTarget" and want is not None:
            inner = json.loads(m["params"]["message"])
            if inner.get("id") == want:
                return inner
        return None

    def evaluate(self, expression):
        deadline = time.time() + 30
        while self.target is None:
            if time.time() > deadline:
                raise OSError("the page target did not show")
            self._pump()
        n = self.next
        self.next += 1
        inner = {"id": n, "method": "Runtime.evaluate",
                 "params": {"expression": expression, "returnByValue": True}}
        self.ws.send({"id": 100000 + n, "method": "Target.sendMessageToTarget",
                      "params": {"targetId": self.target, "message": json.dumps(inner)}})
        while True:
            answer = self._pump(n)
            if answer is not None:
                result = answer.get("result", {})
                if "error" in answer or result.get("wasThrown"):
                    raise ValueError(json.dumps(answer)[:2000])
                return result.get("result", {}).get("value")


def find(port, part, every):
    while True:
        try:
            found = [p for url, p in targets(port) if part in url]
        except OSError:
            found = []
        # Watching waits for the page to show; a single look does not.
        if found or every is None:
            return found[0] if found else None
        time.sleep(every)


def main():
    port, part, expression = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    every = float(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[4] == "--every" else None
    if every is None:
        path = find(port, part, None)
        if path is None:
            return 2
        try:
            value = Page(port, path).evaluate(expression)
        except ValueError as e:
            print(str(e), file=sys.stderr)
            return 3
        print(json.dumps(value, ensure_ascii=False), flush=True)
        return 0
    # Watching outlives a page still loading (the expression throws) and a page whose
    # socket went (it is looked up again).
    last = object()
    page = None
    while True:
        try:
            if page is None:
                page = Page(port, find(port, part, every))
            value = page.evaluate(expression)
            if value != last:
                print(json.dumps(value, ensure_ascii=False), flush=True)
                last = value
        except ValueError as e:
            print(str(e)[:300], file=sys.stderr)
        except OSError as e:
            print(str(e)[:300], file=sys.stderr)
            page = None
        time.sleep(every)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (OSError, KeyboardInterrupt) as e:
        print(str(e), file=sys.stderr)
        sys.exit(1)
