"""Private Wayland sessions for end-to-end runs, on real compositors, headless:
- SwaySession: sway (wlroots) with outputs of known geometry (two by default, as the X session has), XWayland,
  swaybar with its tray on a private session bus, and a virtual pointer and keyboard (e2e_wl_input);
- MutterSession: GNOME's window manager with virtual monitors and XWayland, its input through its remote
  desktop interface (mutter_input.py).
Native Wayland windows (e2e_wl_logger, InputLogger) stand in for the user's apps and log the input they get.
Nothing here touches the user's display or data.

Neither compositor runs as root (sway refuses to), so each runs with its bar and bus as an unprivileged system
account made for the purpose (SESSION_USER) with a runtime directory of its own; the harness stays root and
reaches everything through the sockets. Processes started through session.procs run as root with session.env,
as the X session's do, so the shell's own test code (test_shell.Shell, UpdateService) works unchanged;
session.start_as_user() starts one as the session's user.

    with SwaySession(workdir) as s:                  # or s = SwaySession(workdir).start() ... s.stop()
        below = s.logger("below", rect=(0, 32, 1280, 768))     # a native window, floating there
        s.procs.start("wispkins", [shell], env=dict(s.env, HOME=...))  # WAYLAND_DISPLAY, DISPLAY, the bus set
        s.input.click(400, 300)                      # layout pixels; move, press, release, drag, key, chord too
        below.wait_press(1, 400, 300)                # the logger reports surface pixels; this converts
        below.presses(since), below.has_focus(), below.events("enter", since)
        s.outputs(), s.windows(), s.focused_window(), s.layer_surfaces(), s.screenshot(path), s.tray_icons()
        s.set_output("HEADLESS-2", (1280, 0, 800, 600)), s.create_output((2304, 0, 800, 600))
"""
import json
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

from xsession import EnvironmentMissing, Image, Processes, wait_for

SESSION_USER = "wispkins-e2e"
# The same layout as the X session's: a primary display and a smaller one to its right.
OUTPUTS = (("HEADLESS-1", (0, 0, 1280, 800)), ("HEADLESS-2", (1280, 0, 1024, 768)))
BAR_HEIGHT = 32
BUTTONS = {1: 272, 2: 274, 3: 273}  # GDK button numbers to Linux input codes (BTN_LEFT, BTN_MIDDLE, BTN_RIGHT)
LOGGER_PREFIX = "wispkins-e2e-"
TRAY_WATCHER = "org.kde.StatusNotifierWatcher"
MUTTER_INPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mutter_input.py")
MUTTER_PYTHON = "/usr/bin/python3"  # Debian's, which has python3-gi
SNI_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sni.py")

HELPERS = {}  # "logger" / "input" -> path of the built helper; set by the test runner from the command line

BUS_CONFIG = """\
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path={path}</listen>
  <auth>EXTERNAL</auth>
  <standard_session_servicedirs/>
  <!-- The session's user and the harness (root) share the bus: the shell and the stand-ins run as root. -->
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class CompositorError(RuntimeError):
    """The compositor did not do what the harness asked; the text says what and shows its answer."""


def session_user():
    """The unprivileged account the compositor runs as, made on first use (a system account, no login)."""
    try:
        return pwd.getpwnam(SESSION_USER)
    except KeyError:
        pass
    if not shutil.which("useradd"):
        raise EnvironmentMissing(f"no account {SESSION_USER} and no useradd to make one")
    done = subprocess.run(["useradd", "--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent",
                           "--shell", "/usr/sbin/nologin", SESSION_USER], capture_output=True, text=True)
    # Another run may have made it at the same moment (useradd exit status 9: the name is taken).
    if done.returncode not in (0, 9):
        raise EnvironmentMissing(f"cannot make the account {SESSION_USER}: {done.stderr.strip()}")
    return pwd.getpwnam(SESSION_USER)


def _chown_tree(path, uid, gid):
    os.chown(path, uid, gid)
    for root, dirs, files in os.walk(path):
        for name in dirs + files:
            os.chown(os.path.join(root, name), uid, gid, follow_symlinks=False)


def descendants(pid):
    """Every living process below pid, by the parent links in /proc (children before their own children)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(0), []):
            found.append(child)
            queue.append(child)
    return found


class SessionProcesses(Processes):
    """Processes of the session: a child started as the session's user (user=True) is dropped to that account
    by setpriv, which also sets the parent-death signal again (a change of user clears it). Stopping one also
    stops what it started, found by parent links, since the compositor's bar and XWayland outlive it otherwise."""

    def __init__(self, account):
        super().__init__()
        self.account = account

    def start(self, name, argv, user=False, **kw):
        if user:
            argv = ["setpriv", f"--reuid={self.account.pw_uid}", f"--regid={self.account.pw_gid}", "--init-groups",
                    "--pdeathsig=TERM", "--", *argv]
        return super().start(name, argv, **kw)

    def stop(self, proc, timeout=5):
        below = descendants(proc.pid) if proc.poll() is None else []
        super().stop(proc, timeout)
        for pid in below:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + timeout
        for pid in below:
            while os.path.exists(f"/proc/{pid}") and time.monotonic() < deadline and not _zombie(pid):
                time.sleep(0.05)
            if os.path.exists(f"/proc/{pid}") and not _zombie(pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass


def _zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
        return stat[stat.rindex(")") + 2] == "Z"
    except OSError:
        return True


class _Session:
    """What every compositor's session shares: the account, the directories, the bus, the processes."""

    compositor = "compositor"
    desktop = None  # XDG_CURRENT_DESKTOP in the session
    fullscreen_loggers = False  # where the compositor cannot be told where a window goes, loggers fill an output

    def __init__(self, workdir):
        self.workdir = workdir
        self.account = None
        self.procs = None
        self.env = None  # for clients started as root (the shell): the session's sockets, a home in workdir
        self.user_env = None  # for clients started as the session's user
        self.display = None  # XWayland's X display, ":N"
        self.input = None
        self.loggers = []

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _begin(self, tools):
        for tool in ("setpriv", "dbus-daemon", "dbus-send") + tuple(tools):
            if not shutil.which(tool):
                raise EnvironmentMissing(f"{tool} is not installed (scripts/setup-deps installs it)")
        if os.geteuid() != 0:
            raise EnvironmentMissing(f"the Wayland session runs {self.compositor} as another user: that needs root")
        self.account = session_user()
        self.procs = SessionProcesses(self.account)

    def stop(self):
        if self.procs:
            self.procs.stop_all()

    def _prepare_dirs(self):
        uid, gid = self.account.pw_uid, self.account.pw_gid
        self.home = os.path.join(self.workdir, "wl-home")
        self.runtime = os.path.join(self.workdir, "wl-runtime")
        for d in (self.home, self.runtime):
            os.makedirs(d, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        # The session's user must reach its sockets and logs below the work directory (made 0700 for root).
        os.chmod(self.workdir, 0o755)
        _chown_tree(self.home, uid, gid)
        _chown_tree(self.runtime, uid, gid)
        base = {k: v for k, v in os.environ.items()
                if not k.startswith(("XDG_", "DBUS_", "WAYLAND", "GTK_", "GDK_", "WEBKIT_", "SWAYSOCK", "I3SOCK",
                                     "DISPLAY", "XAUTHORITY", "WLR_"))}
        base.update({
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_SESSION_TYPE": "wayland",
            "XDG_CURRENT_DESKTOP": self.desktop,
            "NO_AT_BRIDGE": "1",
            "LANG": "C.UTF-8",
        })
        self.user_env = dict(base, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                             XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                             XDG_CACHE_HOME=os.path.join(self.home, ".cache"))
        root_home = os.path.join(self.workdir, "home")
        os.makedirs(root_home, exist_ok=True)
        self.env = dict(base, HOME=root_home, XDG_CONFIG_HOME=os.path.join(root_home, ".config"),
                        XDG_DATA_HOME=os.path.join(root_home, ".local", "share"),
                        XDG_CACHE_HOME=os.path.join(root_home, ".cache"),
                        XDG_STATE_HOME=os.path.join(root_home, ".local", "state"))

    def _log(self, name):
        return open(os.path.join(self.workdir, name + ".log"), "w")

    def log_path(self, name):
        return os.path.join(self.workdir, name + ".log")

    def start_as_user(self, name, argv, env=None, **kw):
        """A client of the session run as its user, with its environment (plus env)."""
        kw.setdefault("stdout", self._log(name))
        kw.setdefault("stderr", subprocess.STDOUT)
        return self.procs.start(name, argv, user=True, env=dict(self.user_env, **(env or {})), **kw)

    def _start_bus(self):
        path = os.path.join(self.runtime, "bus")
        conf = os.path.join(self.workdir, "session-bus.conf")
        with open(conf, "w") as f:
            f.write(BUS_CONFIG.format(path=path))
        bus = self.procs.start("dbus-daemon", ["dbus-daemon", f"--config-file={conf}", "--nofork",
                                               "--print-address=1"], user=True, env=self.user_env,
                               stdout=subprocess.PIPE, stderr=self._log("dbus"), text=True)
        address = bus.stdout.readline().strip()
        if not address:
            raise RuntimeError("dbus-daemon printed no address; see " + self.log_path("dbus"))
        for env in (self.env, self.user_env):
            env["DBUS_SESSION_BUS_ADDRESS"] = address

    def layout_box(self):
        rects = list(self.outputs().values())
        x0, y0 = min(r[0] for r in rects), min(r[1] for r in rects)
        x1, y1 = max(r[0] + r[2] for r in rects), max(r[1] + r[3] for r in rects)
        return x0, y0, x1 - x0, y1 - y0

    def output_at(self, x, y):
        for name, (ox, oy, w, h) in self.outputs().items():
            if ox <= x < ox + w and oy <= y < oy + h:
                return name
        return None

    def bus_name_owned(self, name):
        done = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                               "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
                              env=self.env, capture_output=True, text=True, timeout=10)
        return done.returncode == 0 and "boolean true" in done.stdout

    def logger(self, name, rect=None, output=None, colour="2e7d32"):
        """A native Wayland window logging its input (InputLogger) at rect (layout pixels; default: the whole
        of output, default the leftmost one) once the compositor has mapped it there."""
        if rect is None:
            rect = self.outputs()[output] if output else sorted(self.outputs().values())[0]
        logger = InputLogger(self, name, rect, colour)
        self.loggers.append(logger)
        return logger


class SwaySession(_Session):
    """sway, headless, with the outputs asked (name -> (x, y, w, h) in layout pixels, scale 1)."""

    compositor = "sway"
    desktop = "sway"

    def __init__(self, workdir, outputs=OUTPUTS, with_bar=True, xwayland=True):
        super().__init__(workdir)
        self.asked_outputs = tuple(outputs)
        self.with_bar = with_bar
        self.xwayland = xwayland
        self.sway = None
        self.swaysock = None
        self.wayland_socket = None

    def start(self):
        self._begin(("sway", "swaymsg") + (("swaybar",) if self.with_bar else ())
                    + (("Xwayland", "xhost") if self.xwayland else ()))
        try:
            self._prepare_dirs()
            self._start_bus()
            self._start_sway()
            self._check_outputs()
            if self.xwayland:
                self.display = self._ask_display()
                self.env["DISPLAY"] = self.user_env["DISPLAY"] = self.display
            if self.with_bar:
                self._wait_bar()
            self.input = VirtualInput(self)
        except BaseException:
            self.stop()
            raise
        return self

    def _config(self):
        lines = [
            f"xwayland {'enable' if self.xwayland else 'disable'}",
            # No title bars or borders: a window's content is where the tree says the window is.
            "default_border none",
            "default_floating_border none",
            # Focus moves only when a test clicks or asks, never because the pointer passed by.
            "focus_follows_mouse no",
            "mouse_warping none",
            "seat seat0 hide_cursor 0",
        ]
        for name, (x, y, w, h) in self.asked_outputs:
            lines.append(f"output {name} pos {x} {y} res {w}x{h} scale 1")
        if self.with_bar:
            lines += ["bar {", "  position top", f"  height {BAR_HEIGHT}", "  tray_output *", "}"]
        return "\n".join(lines) + "\n"

    def _start_sway(self):
        conf = os.path.join(self.workdir, "sway.conf")
        with open(conf, "w") as f:
            f.write(self._config())
        env = dict(self.user_env, WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman",
                   WLR_HEADLESS_OUTPUTS=str(len(self.asked_outputs)))
        log_path = self.log_path("sway")
        self.sway = self.procs.start("sway", ["sway", "--debug", "--config", conf], user=True, env=env,
                                     stdout=open(log_path, "w"), stderr=subprocess.STDOUT)

        def ready():
            if self.sway.poll() is not None:
                return "exited"
            socks = [n for n in os.listdir(self.runtime) if n.startswith("sway-ipc.")]
            m = re.search(r"Running compositor on wayland display '([^']+)'", self.sway_log())
            return (socks[0], m.group(1)) if socks and m else None
        try:
            state = wait_for(ready, 20, "sway to open its sockets")
        except TimeoutError:
            raise CompositorError("sway did not start; its log ends:\n" + self.sway_log()[-3000:]) from None
        if state == "exited":
            raise CompositorError(f"sway exited ({self.sway.returncode}); its log ends:\n" + self.sway_log()[-3000:])
        self.swaysock = os.path.join(self.runtime, state[0])
        self.wayland_socket = os.path.join(self.runtime, state[1])
        for env in (self.env, self.user_env):
            env["SWAYSOCK"] = self.swaysock
            env["WAYLAND_DISPLAY"] = state[1]

    def sway_log(self):
        with open(self.log_path("sway"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def _check_outputs(self):
        want = {name: rect for name, rect in self.asked_outputs}
        try:
            wait_for(lambda: self.outputs() == want, 10, "the outputs to take the asked geometry")
        except TimeoutError:
            raise CompositorError(f"outputs asked {want}, sway has {self.outputs()}") from None

    def _ask_display(self):
        # sway gives XWayland's display name only to what it starts itself, and XWayland lets in only clients of
        # the session's user: one command run by sway learns the name and lets root in (which also starts the
        # lazily started XWayland, so that X is ready when the first test needs it).
        path, log = os.path.join(self.runtime, "x-display"), os.path.join(self.runtime, "xhost.log")
        script = os.path.join(self.runtime, "x-display.sh")
        with open(script, "w") as f:
            f.write(f"xhost +si:localuser:root > {log} 2>&1\nprintenv DISPLAY > {path}.new\nmv {path}.new {path}\n")
        self.swaymsg(f"exec sh {script}")  # a file: sway would split a command line at its semicolons
        try:
            wait_for(lambda: os.path.exists(path), 15, "sway to report its X display")
        except TimeoutError:
            raise CompositorError("XWayland did not start; sway's log ends:\n" + self.sway_log()[-2000:]) from None
        with open(path) as f:
            display = f.read().strip()
        with open(log) as f:
            answer = f.read()
        if not display or "being added" not in answer:
            raise CompositorError(f"XWayland on '{display}' did not let root in: {answer.strip()}")
        return display

    def _wait_bar(self):
        try:
            wait_for(lambda: len([s for s in self.layer_surfaces() if s["namespace"] == "panel"])
                     >= len(self.asked_outputs), 15, "swaybar on every output")
            wait_for(lambda: self.bus_name_owned(TRAY_WATCHER), 15, "swaybar's tray to own " + TRAY_WATCHER)
        except TimeoutError as e:
            raise CompositorError(f"{e}; sway's log ends:\n" + self.sway_log()[-2000:]) from None

    # -- asking the compositor ------------------------------------------------------------------------------

    def swaymsg(self, *args, kind=None, check=True):
        """A command (or with kind, a query such as get_tree) over sway's IPC; the parsed JSON answer."""
        argv = ["swaymsg", "--raw", "--socket", self.swaysock] + (["--type", kind] if kind else []) + list(args)
        done = subprocess.run(argv, capture_output=True, text=True, timeout=10)
        try:
            answer = json.loads(done.stdout) if done.stdout.strip() else None
        except ValueError:
            answer = done.stdout
        if check and (done.returncode != 0 or (isinstance(answer, list) and not kind
                                               and not all(r.get("success") for r in answer))):
            raise CompositorError(f"swaymsg {' '.join(args)} failed: {answer or done.stderr.strip()}")
        return answer

    def outputs(self):
        """Active outputs: name -> (x, y, w, h) in layout pixels."""
        return {o["name"]: (o["rect"]["x"], o["rect"]["y"], o["rect"]["width"], o["rect"]["height"])
                for o in self.swaymsg(kind="get_outputs") if o.get("active")}

    def set_output(self, name, rect):
        """Moves or resizes an output. Outputs can be added (create_output) but not taken away: sway 1.7 fails
        to switch a headless output off ("Failed to commit output"), and its "output unplug" came later."""
        x, y, w, h = rect
        self.swaymsg(f"output {name} pos {x} {y} res {w}x{h}")
        wait_for(lambda: self.outputs().get(name) == tuple(rect), 10, f"output {name} to be at {rect}")
        self.input.relayout()

    def create_output(self, rect):
        """A new headless output at rect; its name."""
        before = {o["name"] for o in self.swaymsg(kind="get_outputs")}
        self.swaymsg("create_output")
        name = wait_for(lambda: next(iter({o["name"] for o in self.swaymsg(kind="get_outputs")} - before), None),
                        10, "the new output")
        self.set_output(name, rect)
        return name

    def tree(self):
        return self.swaymsg(kind="get_tree")

    def windows(self):
        """Every window sway manages, each as a dict: id, app_id (native) or x_class (XWayland), shell
        ("xdg_shell" / "xwayland"), name (title), pid, rect (x, y, w, h in layout pixels), output, workspace,
        floating, focused, visible. Windows that bypass the window manager (X override-redirect, layer-shell
        surfaces) are not in sway's tree: see layer_surfaces()."""
        found = []

        def walk(node, output, workspace, floating):
            if node.get("type") == "output":
                output = node["name"]
            if node.get("type") == "workspace":
                workspace = node["name"]
            if node.get("pid") is not None:
                r = node["rect"]
                found.append({
                    "id": node["id"], "app_id": node.get("app_id"),
                    "x_class": (node.get("window_properties") or {}).get("class"),
                    "shell": node.get("shell"), "name": node.get("name"), "pid": node["pid"],
                    "rect": (r["x"], r["y"], r["width"], r["height"]), "output": output, "workspace": workspace,
                    "floating": floating, "focused": node.get("focused", False), "visible": node.get("visible"),
                })
            for child in node.get("nodes", []):
                walk(child, output, workspace, floating)
            for child in node.get("floating_nodes", []):
                walk(child, output, workspace, True)
        walk(self.tree(), None, None, False)
        return found

    def window(self, **match):
        found = [w for w in self.windows() if all(w.get(k) == v for k, v in match.items())]
        return found[0] if len(found) == 1 else None

    def focused_window(self):
        """The window with keyboard focus, or None when no window has it (an empty workspace)."""
        return next((w for w in self.windows() if w["focused"]), None)

    def layer_surfaces(self):
        """Layer-shell surfaces created so far, as sway 1.7 reports them in its debug log (its IPC lists none):
        namespace, layer (0 background, 1 bottom, 2 top, 3 overlay), anchor (bits: 1 top, 2 bottom, 4 left,
        8 right), size as asked (0 = stretched along an anchored axis) and margins. Which output a surface
        went to is not logged: check it with a screenshot of each output, or with clicks."""
        pattern = re.compile(r"new layer surface: namespace (.*?) layer (\d+) anchor (\d+) size (\d+)x(\d+) "
                             r"margin (-?\d+),(-?\d+),(-?\d+),(-?\d+)")
        return [{"namespace": m.group(1), "layer": int(m.group(2)), "anchor": int(m.group(3)),
                 "size": (int(m.group(4)), int(m.group(5))), "margin": tuple(int(m.group(i)) for i in range(6, 10))}
                for m in pattern.finditer(self.sway_log())]

    def screenshot(self, path, output=None):
        """The whole layout (or one output) as the compositor composes it, through grim."""
        if not shutil.which("grim"):
            raise EnvironmentMissing("grim is not installed (scripts/setup-deps installs it)")
        shot = os.path.join(self.runtime, "shot.png")
        argv = ["grim"] + (["-o", output] if output else []) + [shot]
        done = subprocess.run(["setpriv", f"--reuid={self.account.pw_uid}", f"--regid={self.account.pw_gid}",
                               "--init-groups", "--", *argv], env=self.user_env, capture_output=True, text=True,
                              timeout=20)
        if done.returncode != 0:
            raise CompositorError(f"grim failed: {done.stderr.strip()}")
        shutil.move(shot, path)
        return Image.load(path, self.env)

    # -- clients --------------------------------------------------------------------------------------------

    def tray_icons(self, output=None):
        """Where the bar of output (default the first) draws tray icons: (x_start, x_end) in layout pixels of
        each run of non-background pixels along the middle row of the bar's right half (the workspace buttons
        sit on the left, and there is no status line), read from a screenshot."""
        name = output or self.asked_outputs[0][0]
        x0, y0, w, _ = self.outputs()[name]
        image = self.screenshot(os.path.join(self.workdir, f"bar-{name}.png"), output=name)
        background = image.pixel(w - 1, BAR_HEIGHT // 2)  # the bar's last pixel is its padding
        runs, start = [], None
        for x in range(w // 2, w):
            other = image.pixel(x, BAR_HEIGHT // 2) != background
            if other and start is None:
                start = x
            elif not other and start is not None:
                runs.append((x0 + start, x0 + x - 1))
                start = None
        if start is not None:
            runs.append((x0 + start, x0 + w - 1))
        return runs

    def _place(self, logger, rect):
        """Floats the window at rect (layout pixels) and waits until sway and the window agree on it."""
        wait_for(lambda: self.window(app_id=logger.app_id), 10, f"sway to manage {logger.app_id}")
        x, y, w, h = rect
        crit = f'[app_id="{logger.app_id}"]'
        placed = lambda: logger.info()["rect"] == tuple(rect) and logger.size() == (w, h)  # noqa: E731
        # A window that has not answered its first configure yet can miss the resize; asking again is harmless.
        for attempt in range(5):
            self.swaymsg(f"{crit} floating enable, resize set width {w} px height {h} px, "
                         f"move absolute position {x} px {y} px")
            try:
                wait_for(placed, 3, f"{logger.app_id} at {rect}")
                break
            except TimeoutError:
                if attempt == 4:
                    raise CompositorError(f"{logger.app_id} should be at {rect}; sway has {logger.info()}, "
                                          f"it has size {logger.size()}") from None
        logger.rect = tuple(rect)

class MutterSession(_Session):
    """GNOME's window manager as a headless Wayland compositor (mutter --headless), with one virtual monitor per
    size asked and XWayland: the XWayland-with-input-shapes path. Mutter lays the monitors out left to right,
    top-aligned, and names them XWAYLAND0, 1, ... to X clients. It has no IPC to ask for its windows and no
    way to place one: loggers are full-screen on an output, and the input goes through its
    remote desktop interface (mutter_input.py). No screenshots: mutter leaves that to the GNOME shell."""

    compositor = "mutter"
    desktop = "GNOME"
    fullscreen_loggers = True

    def __init__(self, workdir, monitors=tuple(rect[2:] for _, rect in OUTPUTS)):
        super().__init__(workdir)
        self.monitors = tuple(monitors)
        self.mutter = None

    def start(self):
        self._begin(("mutter", "Xwayland", "xrandr"))
        if not os.path.exists(MUTTER_PYTHON):
            raise EnvironmentMissing(f"{MUTTER_PYTHON} (with python3-gi) drives mutter's input; it is missing")
        try:
            self._prepare_dirs()
            self._start_bus()
            self._start_mutter()
            self.input = MutterInput(self)
        except BaseException:
            self.stop()
            raise
        return self

    def mutter_log(self):
        with open(self.log_path("mutter"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def _start_mutter(self):
        argv = ["mutter", "--headless", "--wayland"]
        for w, h in self.monitors:
            argv += ["--virtual-monitor", f"{w}x{h}"]
        self.mutter = self.procs.start("mutter", argv, user=True, env=self.user_env,
                                       stdout=self._log("mutter"), stderr=subprocess.STDOUT)

        def ready():
            if self.mutter.poll() is not None:
                return "exited"
            log = self.mutter_log()
            wl = re.search(r"Using Wayland display name '([^']+)'", log)
            x = re.search(r"Using public X11 display (:\d+)", log)
            auth = [n for n in os.listdir(self.runtime) if n.startswith(".mutter-Xwaylandauth.")]
            return (wl.group(1), x.group(1), auth[0]) if wl and x and auth else None
        try:
            state = wait_for(ready, 30, "mutter to open its Wayland and X displays")
        except TimeoutError:
            raise CompositorError("mutter did not start; its log ends:\n" + self.mutter_log()[-3000:]) from None
        if state == "exited":
            raise CompositorError(f"mutter exited ({self.mutter.returncode}); its log ends:\n"
                                  + self.mutter_log()[-3000:])
        wayland, self.display, auth = state
        for env in (self.env, self.user_env):
            env.update(WAYLAND_DISPLAY=wayland, DISPLAY=self.display, XAUTHORITY=os.path.join(self.runtime, auth))
        try:
            wait_for(lambda: len(self.outputs()) == len(self.monitors), 20, "XWayland to list mutter's monitors")
        except TimeoutError:
            raise CompositorError(f"mutter has {self.outputs()}, asked for {self.monitors}") from None

    def outputs(self):
        """Monitors as XWayland lists them: name -> (x, y, w, h) in layout pixels."""
        done = subprocess.run(["xrandr", "--listmonitors"], env=self.env, capture_output=True, text=True, timeout=10)
        return {m[4]: (int(m[2]), int(m[3]), int(m[0]), int(m[1]))
                for m in re.findall(r"(\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+)\s+(\S+)$", done.stdout, re.M)}

    def _place(self, logger, rect):
        """The logger asked to fill the output that holds rect's middle."""
        name = next((n for n, r in self.outputs().items() if r == tuple(rect)), None)
        if name is None:
            raise CompositorError(f"on mutter a logger fills an output; {rect} is none of {self.outputs()}")
        try:
            wait_for(lambda: logger.size() == tuple(rect[2:]), 10, f"{logger.app_id} to fill {name}")
        except TimeoutError:
            raise CompositorError(f"{logger.app_id} should fill {name} {rect}; it has size {logger.size()}") from None
        logger.rect = tuple(rect)
        # Mutter moves a window that goes full-screen a moment after its new size: until the pointer reaches it
        # where it should, a click may be lost. The pointer is nudged until the window reports it in place.
        cx, cy = rect[0] + rect[2] // 2, rect[1] + rect[3] // 2
        nudge = [0]

        def in_place():
            since = logger.mark()
            nudge[0] ^= 1
            self.input.move(cx + nudge[0], cy)
            want = logger.to_surface(cx + nudge[0], cy)
            time.sleep(0.05)
            return any(e[0] in ("enter", "motion") and e[1:3] == want for e in logger.events(since=since))
        try:
            wait_for(in_place, 10, f"the pointer to reach {logger.app_id} where it should be")
        except TimeoutError:
            raise CompositorError(f"{logger.app_id} does not see the pointer where mutter should have put it; "
                                  f"it logged {logger.events()[-10:]}") from None

    def screenshot(self, path, output=None):
        raise EnvironmentMissing("no screenshots on mutter without the GNOME shell")


class VirtualInput:
    """The seat's pointer and keyboard (e2e_wl_input): positions are layout pixels, buttons GDK numbers."""

    def __init__(self, session):
        self.session = session
        self.lock = threading.Lock()
        self.proc = None
        self._start()

    def _argv(self, box):
        if not HELPERS.get("input"):
            raise EnvironmentMissing("the virtual input helper was not built (no wayland-client/xkbcommon?)")
        return [HELPERS["input"], *map(str, box)]

    def _start(self):
        if self.proc:
            self.session.procs.stop(self.proc)
        box = self.session.layout_box()
        argv = self._argv(box)
        self.box = box
        self.proc = self.session.start_as_user("input", argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                               stderr=self.session._log("input"), text=True)
        line = self._read(10, "the virtual input devices")
        if line != "ready":
            raise CompositorError(f"{argv[0]}: {line or 'exited'}; see {self.session.log_path('input')}")
        self._wait_devices()

    def _wait_devices(self):
        # The seat has a pointer and a keyboard once the compositor added both devices.
        wait_for(lambda: self._capabilities() == 3, 5, "the seat to offer a pointer and a keyboard")

    def _capabilities(self):
        seats = self.session.swaymsg(kind="get_seats")
        return next((s["capabilities"] for s in seats if s["name"] == "seat0"), 0)

    def relayout(self):
        """Outputs changed: the pointer's absolute coordinates span the new layout box."""
        if self.session.layout_box() != self.box:
            self._start()

    def _read(self, timeout, what):
        result = []
        reader = threading.Thread(target=lambda: result.append(self.proc.stdout.readline()), daemon=True)
        reader.start()
        reader.join(timeout)
        if reader.is_alive():
            raise TimeoutError(f"timed out after {timeout}s waiting for {what}")
        return result[0].strip()

    def command(self, line, timeout=5):
        with self.lock:
            if self.proc.poll() is not None:
                raise CompositorError(f"the virtual input client exited ({self.proc.returncode})")
            self.proc.stdin.write(line + "\n")
            self.proc.stdin.flush()
            answer = self._read(timeout, f"the compositor to take '{line}'")
        if answer != "ok":
            raise CompositorError(f"input '{line}': {answer or 'no answer'}")

    def move(self, x, y):
        bx, by, bw, bh = self.box
        if not (bx <= x <= bx + bw and by <= y <= by + bh):
            raise ValueError(f"({x}, {y}) lies outside the outputs {self.session.outputs()}")
        self.command(f"move {int(x)} {int(y)}")

    def press(self, button=1):
        self.command(f"press {BUTTONS[button]}")

    def release(self, button=1):
        self.command(f"release {BUTTONS[button]}")

    def click(self, x=None, y=None, button=1):
        if x is not None:
            self.move(x, y)
        self.command(f"click {BUTTONS[button]}")

    def drag(self, start, end, steps=10, button=1):
        """Press at start, move in steps to end, release there."""
        self.move(*start)
        self.press(button)
        for i in range(1, steps + 1):
            self.move(start[0] + (end[0] - start[0]) * i // steps, start[1] + (end[1] - start[1]) * i // steps)
        self.release(button)

    def key(self, code, state=None):
        """A key by its Linux code (KEY_A is 30); pressed and released unless state says one of them."""
        for s in ([state] if state else ["press", "release"]):
            self.command(f"key {code} {s}")

    def chord(self, *codes):
        """Keys pressed in order and released in reverse, as a shortcut is typed (29 Ctrl, 56 Alt, 42 Shift)."""
        for code in codes:
            self.key(code, "press")
        for code in reversed(codes):
            self.key(code, "release")


class MutterInput(VirtualInput):
    """The same commands through mutter's remote desktop interface (mutter_input.py)."""

    def _argv(self, box):
        return [MUTTER_PYTHON, MUTTER_INPUT, *map(str, box)]

    def _wait_devices(self):
        pass  # mutter makes its virtual devices on first use (mutter_input.py waits for that)


class TrayItem:
    """A stand-in application's tray item on the session's bus (sni.py item): a square icon of one colour
    that records the clicks the bar sends it, as ("activate" | "secondary-activate" | "context-menu", x, y)."""

    def __init__(self, session, colour="ff8800"):
        self.session = session
        self.proc = session.procs.start("tray-item", [sys.executable, SNI_SCRIPT, "item", colour], env=session.env,
                                        stdout=subprocess.PIPE, stderr=session._log("tray-item"), text=True)
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        try:
            wait_for(lambda: "ready" in self._lines() or self.proc.poll() is not None, 10, "the tray item")
        except TimeoutError:
            raise CompositorError("the stand-in tray item did not register") from None
        if self.proc.poll() is not None:
            raise CompositorError(f"the stand-in tray item exited; see {session.log_path('tray-item')}")

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(line.strip())

    def _lines(self):
        with self.lock:
            return list(self.lines)

    def clicks(self):
        return [(p[0], int(p[1]), int(p[2])) for p in (line.split() for line in self._lines()) if len(p) == 3]

    def wait_click(self, kind, since=0, timeout=5):
        try:
            return wait_for(lambda: next((c for c in self.clicks()[since:] if c[0] == kind), None), timeout,
                            f"the tray item to get {kind}")
        except TimeoutError as e:
            raise TimeoutError(f"{e}; it got {self.clicks()[since:]}") from None

    def stop(self):
        self.session.procs.stop(self.proc)


class InputLogger:
    """A native window under test (e2e_wl_logger) and what it has logged. Events are tuples (kind, *values):
    ("press", 1, 12.0, 34.0) with surface coordinates; mark() and since= select the events after a point."""

    def __init__(self, session, name, rect, colour):
        if not HELPERS.get("logger"):
            raise EnvironmentMissing("the native logger helper was not built (no GTK 3?)")
        self.session = session
        self.name = name
        self.app_id = LOGGER_PREFIX + name
        self.path = os.path.join(session.workdir, f"logger-{name}.txt")
        open(self.path, "w").close()
        os.chown(self.path, session.account.pw_uid, session.account.pw_gid)
        argv = [HELPERS["logger"], self.path, self.app_id, colour]
        if session.fullscreen_loggers:
            argv.append(f"fullscreen@{rect[0] + rect[2] // 2},{rect[1] + rect[3] // 2}")
        self.proc = session.start_as_user(f"logger-{name}", argv)
        try:
            self.wait("ready", 15)
        except TimeoutError as e:
            raise CompositorError(f"{e}; the logger's output: {self._output()}") from None
        session._place(self, rect)

    def _output(self):
        try:
            with open(self.session.log_path(f"logger-{self.name}"), errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def info(self):
        """The window as sway's tree has it (see SwaySession.windows)."""
        if not isinstance(self.session, SwaySession):
            raise CompositorError(f"{self.session.compositor} does not list its windows")
        found = self.session.window(app_id=self.app_id)
        if not found:
            raise CompositorError(f"{self.app_id} is not in sway's tree")
        return found

    def lines(self):
        with open(self.path, encoding="utf-8", errors="replace") as f:
            return [line.split() for line in f.read().splitlines() if line.strip()]

    def events(self, kind=None, since=0):
        found = []
        for parts in self.lines()[since:]:
            values = tuple(float(p) if re.fullmatch(r"-?\d+\.\d+", p) else int(p) if p.isdigit() else p
                           for p in parts[1:])
            if kind is None or parts[0] == kind:
                found.append((parts[0], *values))
        return found

    def mark(self):
        return len(self.lines())

    def size(self):
        sizes = self.events("size")
        return tuple(sizes[-1][1:]) if sizes else None

    def wait(self, kind, timeout=5, since=0, match=None):
        """Waits for an event of this kind (for which match(event) holds); returns it."""
        try:
            return wait_for(lambda: next((e for e in self.events(kind, since) if not match or match(e)), None),
                            timeout, f"{self.app_id} to log {kind}")
        except TimeoutError as e:
            raise TimeoutError(f"{e}; it logged since then: {self.events(since=since)[-20:]}") from None

    def to_surface(self, x, y):
        """Layout pixels to this window's surface pixels."""
        return x - self.rect[0], y - self.rect[1]

    def presses(self, since=0):
        return [e for e in self.events("press", since)]

    def wait_press(self, button, x, y, timeout=5, since=0):
        """Waits for a press of button at layout pixel (x, y), in surface pixels as the window reports it."""
        sx, sy = self.to_surface(x, y)
        return self.wait("press", timeout, since, lambda e: e[1] == button and (e[2], e[3]) == (sx, sy))

    def has_focus(self):
        """Whether the window's last focus event gave it the keyboard."""
        focus = [e[0] for e in self.events() if e[0] in ("focus-in", "focus-out")]
        return bool(focus) and focus[-1] == "focus-in"

    def stop(self):
        self.session.procs.stop(self.proc)
