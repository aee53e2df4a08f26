"""A small client of WebKitGTK's remote inspector (enabled in the process under test with
WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:PORT): lists the inspectable pages and evaluates expressions in them.
It lets the harness read what a page shows without the page's cooperation."""
import base64
import html
import json
import os
import re
import socket
import struct
import time
import urllib.request


class InspectorError(Exception):
    pass


class Target:
    def __init__(self, url, socket_path):
        self.url, self.socket_path = url, socket_path

    def __repr__(self):
        return f"Target({self.url!r}, {self.socket_path!r})"


class Inspector:
    def __init__(self, port, host="127.0.0.1"):
        self.host, self.port = host, port
        self.sessions = {}  # socket path -> _Session; the inspector serves one frontend per page

    def targets(self):
        """Every inspectable page: its URL and the socket path to inspect it. Empty when the server is not up."""
        try:
            with urllib.request.urlopen(f"http://{self.host}:{self.port}/", timeout=3) as r:
                page = r.read().decode("utf-8", "replace")
        except OSError:
            return []
        found = []
        for row in re.finditer(r'<div class="targeturl">(.*?)</div>.*?(/socket/\d+/\d+/WebPage)', page, re.S):
            found.append(Target(html.unescape(row.group(1)), row.group(2)))
        return found

    def evaluate(self, target, expression, timeout=5):
        """Evaluates expression in the page and returns its value (JSON-serialisable values only)."""
        session = self.sessions.get(target.socket_path)
        if session is None or session.broken:
            session = self.sessions[target.socket_path] = _Session(self.host, self.port, target.socket_path,
                                                                   timeout)
        return session.evaluate(expression, timeout)

    def evaluate_json(self, target, expression, timeout=5):
        """Evaluates expression and transports its value as JSON text (objects survive unchanged)."""
        text = self.evaluate(target, f"JSON.stringify({expression})", timeout)
        return None if text is None else json.loads(text)

    def close(self):
        for session in self.sessions.values():
            session.ws.close()
        self.sessions.clear()


class _Session:
    """One frontend connection to a web view. The page behind it changes on navigation; the inspector
    announces each new page target, and messages go to the page through the Target domain."""

    def __init__(self, host, port, path, timeout):
        self.ws = _WebSocket(host, port, path, timeout)
        self.page = None
        self.next_id = 1
        self.broken = False

    def _note(self, message):
        method = message.get("method")
        params = message.get("params", {})
        if method == "Target.targetCreated":
            info = params["targetInfo"]
            if info.get("type") == "page" and not info.get("isProvisional"):
                self.page = info["targetId"]
        elif method == "Target.didCommitProvisionalTarget":
            self.page = params["newTargetId"]
        elif method == "Target.targetDestroyed" and params.get("targetId") == self.page:
            self.page = None

    def evaluate(self, expression, timeout):
        deadline = time.monotonic() + timeout
        try:
            while self.page is None:
                self._note(self.ws.receive(deadline))
            inner_id = self.next_id
            self.next_id += 1
            inner = {"id": inner_id, "method": "Runtime.evaluate",
                     "params": {"expression": expression, "returnByValue": True}}
            self.ws.send({"id": inner_id, "method": "Target.sendMessageToTarget",
                          "params": {"targetId": self.page, "message": json.dumps(inner)}})
            while True:
                message = self.ws.receive(deadline)
                self._note(message)
                if message.get("id") == inner_id and "error" in message:
                    raise InspectorError(message["error"])
                if message.get("method") != "Target.dispatchMessageFromTarget":
                    continue
                reply = json.loads(message["params"]["message"])
                if reply.get("id") != inner_id:
                    continue
                if "error" in reply:
                    raise InspectorError(reply["error"])
                result = reply["result"]
                if result.get("wasThrown"):
                    raise InspectorError(result["result"].get("description", "exception"))
                return result["result"].get("value")
        except InspectorError as e:
            if "closed" in str(e):
                self.broken = True
            raise


class _WebSocket:
    def __init__(self, host, port, path, timeout):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           f"Sec-WebSocket-Version: 13\r\n\r\n").encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise InspectorError("inspector closed the connection during the handshake")
            self.buf += chunk
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise InspectorError("inspector refused the connection: " + head.decode("latin-1"))

    def send(self, obj):
        data = json.dumps(obj).encode()
        mask = os.urandom(4)
        n = len(data)
        if n < 126:
            head = bytes([0x81, 0x80 | n])
        elif n < 65536:
            head = bytes([0x81, 0x80 | 126]) + struct.pack(">H", n)
        else:
            head = bytes([0x81, 0x80 | 127]) + struct.pack(">Q", n)
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _need(self, n, deadline):
        while len(self.buf) < n:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                raise InspectorError("no answer from the inspector") from None
            if not chunk:
                raise InspectorError("inspector closed the connection")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def receive(self, deadline):
        payload = b""
        while True:
            b0, b1 = self._need(2, deadline)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._need(2, deadline))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._need(8, deadline))[0]
            mask = self._need(4, deadline) if b1 & 0x80 else None
            data = self._need(n, deadline)
            if mask:
                data = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
            opcode = b0 & 0x0F
            if opcode == 8:
                raise InspectorError("inspector closed the connection")
            if opcode in (9, 10):
                continue
            payload += data
            if b0 & 0x80:
                return json.loads(payload)

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass
