"""A published root served by a stock web server: Debian's nginx, started by the test on the shell's update port
with the configuration of docs/publishing.md (its nginx block, verbatim, inside a server block of the test's own
in a scratch directory). The shell starts with nothing, bootstraps from it, and takes a newer version from it;
the cache headers are the documented ones."""
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from harness import Config, wait_for
from test_shell import Shell
from xsession import XSession

HERE = os.path.dirname(os.path.abspath(__file__))
GUIDE = os.path.join(os.path.dirname(os.path.dirname(HERE)), "docs", "publishing.md")

SERVER = """daemon off;
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/error.log warn;
events {{ worker_connections 64; }}
http {{
    include /etc/nginx/mime.types;
    access_log {work}/access.log;
    client_body_temp_path {work}/tmp/body;
    proxy_temp_path {work}/tmp/proxy;
    fastcgi_temp_path {work}/tmp/fastcgi;
    uwsgi_temp_path {work}/tmp/uwsgi;
    scgi_temp_path {work}/tmp/scgi;
    server {{
        listen 127.0.0.1:{port};
        root {root};
{documented}
    }}
}}
"""


def documented_block():
    """The guide's one nginx block."""
    with open(GUIDE, encoding="utf-8") as f:
        blocks = re.findall(r"^```nginx\n(.*?)^```", f.read(), re.M | re.S)
    if len(blocks) != 1:
        raise AssertionError(f"docs/publishing.md has {len(blocks)} nginx blocks, the test expects one")
    return blocks[0]


def fetch(url):
    """(status, headers with lower-case names, body) of a GET."""
    try:
        with urllib.request.urlopen(url, timeout=5) as r:
            return r.status, {k.lower(): v for k, v in r.headers.items()}, r.read()
    except urllib.error.HTTPError as e:
        return e.code, {k.lower(): v for k, v in e.headers.items()}, e.read()


class World:
    def __init__(self):
        self.workdir = tempfile.mkdtemp(prefix="wispkins-e2e-publishing-")
        self.shells = []
        self.session = XSession(self.workdir)
        self.session.start()


class PublishedRootOnNginx(unittest.TestCase):
    world = None

    @classmethod
    def setUpClass(cls):
        nginx = shutil.which("nginx", path=os.environ.get("PATH", "") + ":/usr/sbin")
        cls.world = World()
        work = cls.world.workdir
        # nginx's workers give up root for an unprivileged user: the scratch tree must be readable to them.
        os.chmod(work, 0o755)
        cls.root = os.path.join(work, "site")
        os.makedirs(cls.root)
        cls.origin = Config.values.origin
        port = int(cls.origin.rsplit(":", 1)[1])
        os.makedirs(os.path.join(work, "tmp"))
        conf = os.path.join(work, "nginx.conf")
        indented = "".join("        " + line if line.strip() else line
                           for line in documented_block().splitlines(True))
        with open(conf, "w") as f:
            f.write(SERVER.format(work=work, port=port, root=cls.root, documented=indented))
        cls.nginx_log = os.path.join(work, "nginx.out")
        cls.nginx = cls.world.session.procs.start(
            "nginx", [nginx, "-p", work, "-c", conf, "-e", os.path.join(work, "error.log")],
            stdout=open(cls.nginx_log, "w"), stderr=subprocess.STDOUT)
        def listening():
            try:
                return fetch(cls.origin + "/nothing")[0] == 404
            except (urllib.error.URLError, ConnectionError):
                return False  # not listening yet
        wait_for(lambda: cls.nginx.poll() is not None or listening(), 15, "nginx to listen")
        if cls.nginx.poll() is not None:
            raise RuntimeError("nginx did not start: " + open(cls.nginx_log).read())

    @classmethod
    def tearDownClass(cls):
        if cls.world:
            for shell in cls.world.shells:
                shell.stop()
            cls.world.session.stop()
            shutil.rmtree(cls.world.workdir, ignore_errors=True)

    def publish(self, version, marker):
        src = os.path.join(self.world.workdir, f"content-{version}")
        shutil.rmtree(src, ignore_errors=True)
        shutil.copytree(Config.values.sample, src)
        with open(os.path.join(src, "marker.txt"), "w") as f:
            f.write(marker)
        subprocess.run([Config.values.publish, "publish", src, "--key", Config.values.key, "--version", str(version),
                        "--channel", "stable", "--root", self.root, "--base-url", f"{self.origin}/v{version}/"],
                       check=True, capture_output=True)
        public = subprocess.run([Config.values.publish, "pubkey", Config.values.key], check=True,
                                capture_output=True, text=True).stdout.strip()
        checked = subprocess.run([Config.values.publish, "verify", self.root, "--pubkey", public, "--origin",
                                  self.origin], capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertIn(f"channel stable: v{version}", checked.stdout)

    def active(self, shell, version):
        s = shell.state()
        return s and s.get("active") == f"v{version}" and s.get("pending_revert") is False

    def test_headers_bootstrap_and_update(self):
        # Nothing published yet: the update request says so as the local service does.
        status, _, _ = fetch(f"{self.origin}/v1/manifest?channel=stable&content=0&shell=0.2.0")
        self.assertEqual(status, 204)
        self.assertEqual(fetch(f"{self.origin}/v1/manifest?channel=../etc&content=0&shell=0.2.0")[0], 400)

        self.publish(1, "first")
        status, headers, body = fetch(f"{self.origin}/v1/manifest?channel=stable&content=0&shell=0.2.0")
        self.assertEqual(status, 200)
        self.assertEqual(headers.get("cache-control"), "no-cache")
        self.assertEqual(headers.get("access-control-allow-origin"), "*")
        self.assertEqual(headers.get("content-type"), "application/json")
        with open(os.path.join(self.root, "channels", "stable", "manifest.json"), "rb") as f:
            self.assertEqual(body, f.read())
        status, headers, body = fetch(f"{self.origin}/v1/marker.txt")
        self.assertEqual((status, body), (200, b"first"))
        self.assertEqual(headers.get("cache-control"), "public, max-age=31536000, immutable")
        self.assertEqual(fetch(f"{self.origin}/channels/stable/manifest.json")[1].get("cache-control"), "no-cache")
        # A file that is missing (uploaded late) must not be remembered as missing for good.
        status, headers, _ = fetch(f"{self.origin}/v1/not-there.css")
        self.assertEqual((status, headers.get("cache-control")), (404, None))
        # A half-published version is never served.
        os.makedirs(os.path.join(self.root, ".v2.staging-x"))
        with open(os.path.join(self.root, ".v2.staging-x", "index.html"), "w") as f:
            f.write("half")
        self.assertEqual(fetch(f"{self.origin}/.v2.staging-x/index.html")[0], 404)
        shutil.rmtree(os.path.join(self.root, ".v2.staging-x"))

        # A first start: the bootstrap page downloads v1 from nginx, the sample familiar confirms it.
        shell = Shell(self.world, "home")
        wait_for(lambda: not shell.alive() or self.active(shell, 1), 90, "v1 from nginx to be active and confirmed")
        self.assertTrue(shell.alive(), shell.stderr()[-3000:])
        with open(os.path.join(self.world.workdir, "access.log")) as f:
            served = f.read()
        self.assertIn("GET /v1/index.html", served)

        # The running familiar asks nginx twice a second, which answers with the same manifest: that is no
        # update, and no window says an update failed.
        time.sleep(2)
        self.assertTrue(self.active(shell, 1), shell.state())
        toasts = [shell.read(t, "document.getElementById('update').hidden ? '' : "
                                "document.getElementById('update').textContent") for t in shell.pages()]
        self.assertTrue(toasts and all(t == "" for t in toasts), toasts)

        # A newer version published to the root reaches the running shell.
        self.publish(2, "second")
        wait_for(lambda: not shell.alive() or self.active(shell, 2), 60, "v2 from nginx to be active and confirmed")
        self.assertTrue(shell.alive(), shell.stderr()[-3000:])
        with open(os.path.join(self.world.workdir, "access.log")) as f:
            served = f.read()
        self.assertIn("GET /v2/marker.txt", served)
        # Files unchanged between the versions came from the shell's store, not again from the server.
        self.assertNotIn("GET /v2/wisp.js", served)
