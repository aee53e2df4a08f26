"""A private Wayland session for the native stage's story: sway, headless with two outputs side by side, run as
the unprivileged user "nobody" (sway refuses root), with a private session bus, swaybar with its tray, a pointer
device driven from here (wl_input.c) and native Wayland windows that log their input (wl_click_target.py).
Nothing here touches the user's display or data."""
import json
import os
import pwd
import shutil
import subprocess
import sys
import threading

from xsession import EnvironmentMissing, Processes, wait_for

OUTPUTS = {"HEADLESS-1": (0, 0, 1280, 800), "HEADLESS-2": (1280, 0, 1024, 768)}
LAYOUT = (2304, 800)  # the outputs' bounding box, in layout pixels
BAR_HEIGHT = 30  # swaybar at the bottom of every output, tray icons at its right end
CLICK_TARGET = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wl_click_target.py")

SWAY_CONFIG = """\
output HEADLESS-1 resolution 1280x800 position 0 0
output HEADLESS-2 resolution 1024x768 position 1280 0
xwayland disable
focus_follows_mouse no
default_border none
default_floating_border none
bar {{
  position bottom
  height {bar}
  font pango:DejaVu Sans 10
  tray_output *
  tray_padding 2
  status_command none
}}
"""


class LoggedProcess:
    """A child whose standard output lines are collected as they come."""

    def __init__(self, procs, name, argv, env, user, stdin=None):
        self.proc = procs.start(name, argv, env=env, stdin=stdin, **as_user(user),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.lines = []
        self.lock = threading.Lock()
        self.seen = threading.Condition(self.lock)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))
                self.seen.notify_all()

    def read(self):
        with self.lock:
            return list(self.lines)

    def wait_line(self, predicate, timeout, what):
        return wait_for(lambda: next((l for l in self.read() if predicate(l)), None)
                        or (self.proc.poll() is not None and self._died(what)), timeout, what)

    def _died(self, what):
        raise RuntimeError(f"{what}: the process ended; it said {self.read()[-20:]}")


def user_group(user):
    return pwd.getpwnam(user).pw_gid


def as_user(user):
    """Popen arguments that run a child as `user`, with none of root's groups."""
    return {"user": user, "group": user_group(user), "extra_groups": []}


class NativeWindow(LoggedProcess):
    """A native Wayland window that logs pointer presses, pointer entries and focus changes."""

    def __init__(self, session, name, colour):
        super().__init__(session.procs, name, ["/usr/bin/python3", CLICK_TARGET, name, colour], session.env,
                         session.user)
        self.name = name
        first = self.wait_line(lambda l: l.startswith(("ready", "not-wayland")), 20, f"the window {name}")
        if not first.startswith("ready"):
            raise RuntimeError(f"the window {name} is not a Wayland window: {first}")

    def presses(self):
        return [tuple(int(p) for p in l.split()[1:4]) for l in self.read() if l.startswith("press ")]

    def focus_changes(self):
        return [l for l in self.read() if l.startswith("focus ")]


class Pointer(LoggedProcess):
    """The session's only pointer device; moves are in layout pixels."""

    def __init__(self, session, binary):
        super().__init__(session.procs, "wl-input", [binary, "0", "0", str(LAYOUT[0]), str(LAYOUT[1])],
                         session.env, session.user, stdin=subprocess.PIPE)
        self.wait_line(lambda l: l == "ready", 10, "the virtual pointer")
        self.done = 0

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        self.done += 1
        wait_for(lambda: sum(1 for l in self.read() if l == "ok") >= self.done, 5, f"the compositor to take {line}")

    def move(self, x, y):
        self.send(f"move {x} {y}")

    def click(self, x, y):
        self.move(x, y)
        self.send("press 272")  # the left button
        self.send("release 272")


class SwaySession:
    def __init__(self, workdir, user="nobody"):
        self.workdir = workdir
        self.user = user
        self.procs = Processes()
        self.env = None
        self.sway = None

    def start(self):
        if not shutil.which("sway"):
            raise EnvironmentMissing("sway is not installed (scripts/setup-deps installs it)")
        if os.geteuid() != 0:
            raise EnvironmentMissing("running sway as an unprivileged user needs root to switch to it")
        try:
            pwd.getpwnam(self.user)
        except KeyError:
            raise EnvironmentMissing(f"no user {self.user} to run sway as")
        try:
            self._start()
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self):
        self.procs.stop_all()

    def own(self, path):
        """Gives the session's user a directory of the run (the shell's home, the content it serves)."""
        os.makedirs(path, exist_ok=True)
        uid, gid = pwd.getpwnam(self.user).pw_uid, user_group(self.user)
        for root, dirs, files in os.walk(path):
            os.chown(root, uid, gid)
            for f in files:
                os.chown(os.path.join(root, f), uid, gid)

    def _start(self):
        os.chmod(self.workdir, 0o755)  # the user walks into its own directories below it
        home = os.path.join(self.workdir, "wl-home")
        runtime = os.path.join(self.workdir, "wl-runtime")
        self.own(home)
        self.own(runtime)
        os.chmod(runtime, 0o700)
        config = os.path.join(self.workdir, "sway.config")
        with open(config, "w") as f:
            f.write(SWAY_CONFIG.format(bar=BAR_HEIGHT))
        os.chmod(config, 0o644)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "WAYLAND", "GTK_", "GDK_", "WEBKIT_", "DISPLAY", "XAUTH",
                                    "SWAYSOCK", "WLR_"))}
        env.update({"HOME": home, "XDG_RUNTIME_DIR": runtime, "NO_AT_BRIDGE": "1", "LANG": "C.UTF-8",
                    "USER": self.user, "LOGNAME": self.user})
        bus = self.procs.start("dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               env=env, stdout=subprocess.PIPE, **as_user(self.user),
                               stderr=self._log("dbus"), text=True)
        address = bus.stdout.readline().strip()
        if not address:
            raise RuntimeError("dbus-daemon printed no address")
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        sway_env = dict(env, WLR_BACKENDS="headless", WLR_HEADLESS_OUTPUTS="2", WLR_LIBINPUT_NO_DEVICES="1",
                        WLR_RENDERER="pixman")
        self.sway = self.procs.start("sway", ["sway", "-c", config], env=sway_env, stdout=self._log("sway"),
                                     stderr=subprocess.STDOUT, **as_user(self.user))

        def sockets():
            if self.sway.poll() is not None:
                raise RuntimeError("sway ended; see " + os.path.join(self.workdir, "sway.log"))
            names = os.listdir(runtime)
            ipc = [n for n in names if n.startswith("sway-ipc.")]
            wl = [n for n in names if n.startswith("wayland-") and not n.endswith(".lock")]
            return (ipc[0], wl[0]) if ipc and wl else None
        ipc, display = wait_for(sockets, 20, "sway's sockets")
        env.update({"WAYLAND_DISPLAY": display, "SWAYSOCK": os.path.join(runtime, ipc),
                    "XDG_SESSION_TYPE": "wayland"})
        self.env = env
        wait_for(lambda: len(self.outputs()) == 2, 10, "sway's two outputs")

    def _log(self, name):
        return open(os.path.join(self.workdir, name + ".log"), "w")

    def swaymsg(self, *args):
        out = subprocess.run(["swaymsg", "--raw", *args], env=self.env, capture_output=True, text=True,
                             **as_user(self.user))
        return json.loads(out.stdout) if out.stdout.strip() else None

    def outputs(self):
        return {o["name"]: (o["rect"]["x"], o["rect"]["y"], o["rect"]["width"], o["rect"]["height"])
                for o in self.swaymsg("-t", "get_outputs") or [] if o.get("active")}

    def views(self):
        """Every window sway manages (layer surfaces are not among them): (name, focused, output)."""
        found = []

        def walk(node, output):
            if node.get("type") == "output":
                output = node.get("name")
            if node.get("type") in ("con", "floating_con") and node.get("pid"):
                found.append((node.get("name"), node.get("focused"), output))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child, output)
        walk(self.swaymsg("-t", "get_tree") or {}, None)
        return found

    def focus_output(self, name):
        self.swaymsg("focus", "output", name)


def main():
    """By hand: python3 waysession.py WORKDIR  (starts the session and waits)."""
    s = SwaySession(sys.argv[1]).start()
    print(s.env)
    try:
        s.sway.wait()
    finally:
        s.stop()


if __name__ == "__main__":
    main()
