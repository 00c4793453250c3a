"""The page watcher against a stand-in for WebKit's inspector on the loopback: messages
that come in pieces and late, a page whose target changes under an evaluation, and a
connection that is never told its page."""

import json
import os
import random
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "lib"))
import page_eval  # noqa: E402


def frame(payload, op=1, fin=True):
    n = len(payload)
    head = bytes([(0x80 if fin else 0) | op])
    if n < 126:
        head += bytes([n])
    elif n < 65536:
        head += bytes([126]) + struct.pack(">H", n)
    else:
        head += bytes([127]) + struct.pack(">Q", n)
    return head + payload


def message(obj):
    return frame(json.dumps(obj).encode())


class Inspector:
    """Takes one connection, answers its upgrade and hands it to `play`."""

    def __init__(self, play):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.failure = None
        self.thread = threading.Thread(target=self._serve, args=(play,))
        self.thread.start()

    def _serve(self, play):
        try:
            self.listener.settimeout(30)
            conn, _ = self.listener.accept()
            with conn:
                conn.settimeout(30)
                self.buf = b""
                while b"\r\n\r\n" not in self.buf:
                    self.buf += conn.recv(4096)
                self.buf = self.buf.split(b"\r\n\r\n", 1)[1]
                conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n")
                play(self, conn)
        except Exception as e:  # reported by the test
            self.failure = e
        finally:
            self.listener.close()

    def read(self, conn):
        """The next message the client sent (its frames are masked)."""
        def take(n):
            while len(self.buf) < n:
                chunk = conn.recv(65536)
                if not chunk:
                    raise OSError("the client went")
                self.buf += chunk
            out, self.buf = self.buf[:n], self.buf[n:]
            return out
        _, b1 = take(2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack(">H", take(2))[0]
        elif n == 127:
            n = struct.unpack(">Q", take(8))[0]
        mask = take(4)
        return json.loads(bytes(b ^ mask[i % 4] for i, b in enumerate(take(n))))

    def join(self):
        self.thread.join(60)
        if self.failure:
            raise self.failure


class Quick(unittest.TestCase):
    """Limits of seconds, so that the waits show within the test; the inspector's side
    answers at once, well within them."""

    def setUp(self):
        self.saved = (page_eval.TICK, page_eval.TARGET_PATIENCE, page_eval.ANSWER_PATIENCE)
        page_eval.TICK, page_eval.TARGET_PATIENCE, page_eval.ANSWER_PATIENCE = 0.05, 2, 60

    def tearDown(self):
        page_eval.TICK, page_eval.TARGET_PATIENCE, page_eval.ANSWER_PATIENCE = self.saved


class Messages(Quick):
    def test_messages_in_pieces_with_pauses_between_are_read_whole(self):
        big = "x" * 100_000
        kinds = [
            ("short", [message({"id": 1})]),
            ("16-bit length", [message({"id": 2, "text": "y" * 1000})]),
            ("64-bit length", [message({"id": 3, "text": big})]),
            ("in fragments", [frame(b'{"id": 4, ', fin=False), frame(b'"text": "z"', op=0, fin=False),
                              frame(b"}", op=0)]),
            ("after a ping", [frame(b"", op=9), message({"id": 5})]),
        ]
        want = [{"id": 1}, {"id": 2, "text": "y" * 1000}, {"id": 3, "text": big},
                {"id": 4, "text": "z"}, {"id": 5}]
        rng = random.Random(7)
        for run in range(20):
            data = b"".join(b for _, frames in kinds for b in frames)

            def play(_, conn):
                at = 0
                while at < len(data):
                    step = rng.choice([1, 2, 3, 7, 500, 70_000])
                    conn.sendall(data[at:at + step])
                    at += step
                    if rng.random() < 0.05:
                        time.sleep(0.12)  # longer than a tick: the reader wakes mid-frame

            server = Inspector(play)
            ws = page_eval.Socket(server.port, "/socket/1/1/WebPage")
            got, give_up = [], time.monotonic() + 60
            while len(got) < len(want) and time.monotonic() < give_up:
                try:
                    got.append(ws.receive())
                except socket.timeout:
                    pass
            ws.close()
            server.join()
            self.assertEqual(got, want, f"run {run}")

    def test_a_closing_frame_or_a_closed_socket_ends_the_connection(self):
        for name, ending in [("close frame", frame(b"", op=8)), ("socket closed", b"")]:
            server = Inspector(lambda _, conn, e=ending: conn.sendall(message({"id": 1}) + e))
            ws = page_eval.Socket(server.port, "/socket/1/1/WebPage")
            self.assertEqual(ws.receive(), {"id": 1})
            give_up = time.monotonic() + 60
            with self.assertRaises(OSError, msg=name) as caught:
                while time.monotonic() < give_up:
                    try:
                        ws.receive()
                    except socket.timeout:
                        continue
            self.assertNotIsInstance(caught.exception, socket.timeout, name)
            ws.close()
            server.join()


def created(target, provisional=False):
    return {"method": "Target.targetCreated",
            "params": {"targetInfo": {"targetId": target, "type": "page",
                                      "isProvisional": provisional}}}


def answer(inner_id, value):
    return {"method": "Target.dispatchMessageFromTarget",
            "params": {"message": json.dumps({"id": inner_id,
                                              "result": {"result": {"value": value}}})}}


class Evaluations(Quick):
    def evaluations(self, server, conn):
        """The next evaluation the client sent: its target and inner id."""
        while True:
            m = server.read(conn)
            if m.get("method") == "Target.sendMessageToTarget":
                return m["params"]["targetId"], json.loads(m["params"]["message"])["id"]

    def test_an_evaluation_goes_again_to_the_target_that_took_the_page_over(self):
        changes = [
            ("committed", lambda: [message({"method": "Target.didCommitProvisionalTarget",
                                            "params": {"oldTargetId": "page-1",
                                                       "newTargetId": "page-2"}})]),
            ("destroyed and made", lambda: [
                message({"method": "Target.targetDestroyed", "params": {"targetId": "page-1"}}),
                message(created("page-2", provisional=True)), message(created("page-2"))]),
        ]
        for name, change in changes:
            seen = []

            def play(server, conn, change=change):
                conn.sendall(message(created("page-1")))
                seen.append(self.evaluations(server, conn))
                conn.sendall(b"".join(change()))
                target, n = self.evaluations(server, conn)
                seen.append((target, n))
                conn.sendall(message(answer(seen[0][1], "from the old page")) +
                             message(answer(n, 42)))
                server.read(conn)  # until the client goes

            server = Inspector(play)
            page = page_eval.Page(server.port, "/socket/1/1/WebPage")
            self.assertEqual(page.evaluate("6 * 7"), 42, name)
            page.close()
            try:
                server.join()
            except OSError:
                pass
            self.assertEqual([t for t, _ in seen], ["page-1", "page-2"], name)

    def test_a_page_that_answers_late_is_waited_for(self):
        def play(server, conn):
            conn.sendall(message(created("page-1")))
            _, n = self.evaluations(server, conn)
            time.sleep(3)  # past the patience for a target, and many ticks
            conn.sendall(message(answer(n, "late")))
            server.read(conn)

        server = Inspector(play)
        page = page_eval.Page(server.port, "/socket/1/1/WebPage")
        self.assertEqual(page.evaluate("1"), "late")
        page.close()
        try:
            server.join()
        except OSError:
            pass

    def test_a_connection_never_told_its_target_is_given_up(self):
        def play(server, conn):
            try:
                server.read(conn)
                server.read(conn)
            except OSError:
                pass

        server = Inspector(play)
        page = page_eval.Page(server.port, "/socket/1/1/WebPage")
        began = time.monotonic()
        with self.assertRaises(page_eval.Unanswered):
            page.evaluate("1")
        self.assertLess(time.monotonic() - began, 20)
        page.close()
        server.join()

    def test_a_thrown_expression_is_a_value_error(self):
        def play(server, conn):
            conn.sendall(message(created("page-1")))
            _, n = self.evaluations(server, conn)
            inner = {"id": n, "result": {"result": {"description": "Error: x"}, "wasThrown": True}}
            conn.sendall(message({"method": "Target.dispatchMessageFromTarget",
                                  "params": {"message": json.dumps(inner)}}))
            server.read(conn)

        server = Inspector(play)
        page = page_eval.Page(server.port, "/socket/1/1/WebPage")
        with self.assertRaises(ValueError):
            page.evaluate("throw new Error('x')")
        page.close()
        try:
            server.join()
        except OSError:
            pass


if __name__ == "__main__":
    unittest.main()
