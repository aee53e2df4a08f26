"""A private X session for end-to-end runs: Xorg with the dummy driver and two outputs, a compositor, a window
manager, a tray host and a private session bus. Nothing here touches the user's display or data."""
import os
import re
import secrets
import shutil
import signal
import subprocess
import time

XORG_CONF = """\
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
  Option "AllowMouseOpenFail" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2304 800
  EndSubSection
EndSection
"""

PRIMARY = (0, 0, 1280, 800)
SECOND = (1280, 0, 1024, 768)


class EnvironmentMissing(Exception):
    """The machine cannot host the session (no Xorg, not allowed to start it)."""


def wait_for(predicate, timeout, what, interval=0.05):
    """Polls until predicate() returns something truthy; returns it or raises with a description."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout:.1f}s waiting for {what}")
        time.sleep(interval)


def _die_with_parent():
    # Runs in the child before exec: should the harness be killed outright (a ctest time-out), the X server
    # and everything else it started go with it instead of lingering.
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM, 0, 0, 0)  # PR_SET_PDEATHSIG


class Processes:
    """Children started by the harness, stopped in reverse order, each by its own process group."""

    def __init__(self):
        self.children = []

    def start(self, name, argv, **kw):
        kw.setdefault("stdin", subprocess.DEVNULL)
        proc = subprocess.Popen(argv, start_new_session=True, preexec_fn=_die_with_parent, **kw)
        self.children.append((name, proc))
        return proc

    def stop(self, proc, timeout=5):
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                proc.wait(timeout)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                proc.wait(timeout)
        self.children = [(n, p) for n, p in self.children if p is not proc]

    def stop_all(self):
        for _, proc in reversed(list(self.children)):
            self.stop(proc)


class XSession:
    def __init__(self, workdir, with_tray=True):
        self.workdir = workdir
        self.with_tray = with_tray
        self.procs = Processes()
        self.env = None
        self.display = None
        self.xorg = None
        self.tray = None

    # -- start and stop -------------------------------------------------------------------------------------

    def start(self):
        if not shutil.which("Xorg"):
            raise EnvironmentMissing("Xorg is not installed (scripts/setup-deps installs it)")
        if os.geteuid() != 0:
            raise EnvironmentMissing("starting Xorg with the dummy driver needs root")
        try:
            self._start_xorg()
            self._setup_outputs()
            self._start_bus()
            self._start_desktop()
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self):
        self.procs.stop_all()

    def _start_xorg(self):
        home = os.path.join(self.workdir, "home")
        runtime = os.path.join(self.workdir, "runtime")
        for d in (home, runtime, os.path.join(self.workdir, "xorg.conf.d")):
            os.makedirs(d, exist_ok=True)
        os.chmod(runtime, 0o700)
        conf = os.path.join(self.workdir, "xorg.conf")
        with open(conf, "w") as f:
            f.write(XORG_CONF)
        cookie = secrets.token_hex(16)
        xauth = os.path.join(self.workdir, "Xauthority")
        for number in range(90, 190):
            if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            open(xauth, "w").close()
            subprocess.run(["xauth", "-q", "-f", xauth, "add", f":{number}", ".", cookie], check=True)
            log = os.path.join(self.workdir, f"Xorg.{number}.log")
            out = open(os.path.join(self.workdir, "xorg.out"), "w")
            proc = self.procs.start("Xorg", [
                "Xorg", f":{number}", "-config", conf, "-configdir", os.path.join(self.workdir, "xorg.conf.d"),
                "-noreset", "-nolisten", "tcp", "-auth", xauth, "-logfile", log, "-novtswitch",
                "-sharevts"], stdout=out, stderr=subprocess.STDOUT)
            self.display = f":{number}"
            self.env = self._make_env(home, runtime, xauth)
            try:
                wait_for(lambda: proc.poll() is not None or self._xrandr_ok(), 20, "Xorg to accept clients")
            except TimeoutError:
                self.procs.stop(proc)
                raise
            if proc.poll() is None:
                self.xorg = proc
                return
            self.procs.stop(proc)  # lost a race for that display number; try the next one
        raise EnvironmentMissing("Xorg did not start; see " + os.path.join(self.workdir, "xorg.out"))

    def _make_env(self, home, runtime, xauth):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "WAYLAND", "GTK_", "GDK_", "WEBKIT_"))}
        env.update({
            "DISPLAY": self.display,
            "XAUTHORITY": xauth,
            "HOME": home,
            "XDG_RUNTIME_DIR": runtime,
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
            "XDG_SESSION_TYPE": "x11",
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "LANG": "C.UTF-8",
        })
        return env

    def _xrandr_ok(self):
        return subprocess.run(["xrandr", "-q"], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    def xrandr(self, *args):
        return subprocess.run(["xrandr", *args], env=self.env, check=True, capture_output=True,
                              text=True).stdout

    def _setup_outputs(self):
        self.xrandr("--output", "DUMMY0", "--mode", "1280x800", "--pos", "0x0", "--primary")
        self.xrandr("--addmode", "DUMMY1", "1024x768")
        self.second_output(True)

    def second_output(self, on):
        if on:
            self.xrandr("--output", "DUMMY1", "--mode", "1024x768", "--pos", "1280x0")
        else:
            self.xrandr("--output", "DUMMY1", "--off")
        # One more plain query: without it GTK keeps seeing the output's previous connection state.
        self.xrandr()

    def monitors(self):
        out = self.xrandr("--listmonitors")
        return re.findall(r"(\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+)\s+(\S+)$", out, re.M)

    def _start_bus(self):
        bus = self.procs.start("dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               env=self.env, stdout=subprocess.PIPE, stderr=self._log("dbus"), text=True)
        address = bus.stdout.readline().strip()
        if not address:
            raise RuntimeError("dbus-daemon printed no address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _log(self, name):
        return open(os.path.join(self.workdir, name + ".log"), "w")

    def _start_compositor(self):
        self.compositor = self.procs.start("xcompmgr", ["xcompmgr"], env=self.env,
                                           stdout=self._log("xcompmgr"), stderr=subprocess.STDOUT)

    def restart_compositor(self):
        """Stops the compositor, waits until the screen has none, and starts a new one."""
        self.procs.stop(self.compositor)
        wait_for(lambda: not self._selection_owned("_NET_WM_CM_S0"), 15, "the compositor to let go of the screen")
        self._start_compositor()
        wait_for(lambda: self._selection_owned("_NET_WM_CM_S0"), 15, "the new compositor to take the screen")

    def _start_desktop(self):
        self._start_compositor()
        self.procs.start("openbox", ["openbox", "--sm-disable"], env=self.env, stdout=self._log("openbox"),
                         stderr=subprocess.STDOUT)
        wait_for(lambda: self._selection_owned("WM_S0"), 15, "openbox to manage the screen")
        wait_for(lambda: self._selection_owned("_NET_WM_CM_S0"), 15, "xcompmgr to take the screen")
        if self.with_tray:
            self.tray = self.procs.start("trayer", [
                "trayer", "--edge", "top", "--align", "right", "--SetDockType", "true", "--SetPartialStrut",
                "false", "--expand", "true", "--widthtype", "request", "--height", "32", "--transparent",
                "false", "--tint", "0x202020", "--monitor", "primary"], env=self.env,
                stdout=self._log("trayer"), stderr=subprocess.STDOUT)
            wait_for(lambda: self._selection_owned("_NET_SYSTEM_TRAY_S0"), 15, "trayer to own the tray")

    def _selection_owned(self, selection):
        return selection_owner(self.env, selection) != 0

    # -- input and output ----------------------------------------------------------------------------------

    def xdotool(self, *args, check=True):
        return subprocess.run(["xdotool", *map(str, args)], env=self.env, check=check, capture_output=True,
                              text=True).stdout

    def pointer(self):
        """Pointer position and the top-level window that contains it, as the X server sees it."""
        out = self.xdotool("getmouselocation", "--shell")
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values.get("WINDOW", "0"))

    def root_window(self):
        x11 = _xlib()
        dpy = _open(x11, self.env)
        try:
            return x11.XDefaultRootWindow(dpy)
        finally:
            x11.XCloseDisplay(dpy)

    def keyboard_grabbed(self):
        """True while some client holds the keyboard (an open menu does)."""
        return keyboard_grabbed(self.env)

    def screenshot(self, path):
        subprocess.run(["import", "-silent", "-window", "root", path], env=self.env, check=True)
        return Image.load(path, self.env)


_X11 = None


def _xlib():
    """libX11 through ctypes: a few direct queries that no installed command answers."""
    global _X11
    if _X11 is None:
        import ctypes
        import ctypes.util
        x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        vp, ul = ctypes.c_void_p, ctypes.c_ulong
        x11.XOpenDisplay.restype = vp
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XCloseDisplay.argtypes = [vp]
        x11.XInternAtom.restype = ul
        x11.XInternAtom.argtypes = [vp, ctypes.c_char_p, ctypes.c_int]
        x11.XGetSelectionOwner.restype = ul
        x11.XGetSelectionOwner.argtypes = [vp, ul]
        x11.XDefaultRootWindow.restype = ul
        x11.XDefaultRootWindow.argtypes = [vp]
        x11.XGrabKeyboard.argtypes = [vp, ul, ctypes.c_int, ctypes.c_int, ctypes.c_int, ul]
        x11.XUngrabKeyboard.argtypes = [vp, ul]
        x11.XSync.argtypes = [vp, ctypes.c_int]
        _X11 = x11
    return _X11


def _open(x11, env):
    # Xlib reads the cookie file from the environment at connection time.
    old = {k: os.environ.get(k) for k in ("DISPLAY", "XAUTHORITY")}
    for k in old:
        if env.get(k):
            os.environ[k] = env[k]
    try:
        return x11.XOpenDisplay(env["DISPLAY"].encode())
    finally:
        for k, v in old.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v


def selection_owner(env, selection):
    """The window owning an X selection (0 for none): how the window manager, the compositor and the tray
    host announce that they have taken the screen."""
    x11 = _xlib()
    dpy = _open(x11, env)
    if not dpy:
        return 0
    try:
        return x11.XGetSelectionOwner(dpy, x11.XInternAtom(dpy, selection.encode(), 0))
    finally:
        x11.XCloseDisplay(dpy)


def keyboard_grabbed(env):
    x11 = _xlib()
    dpy = _open(x11, env)
    if not dpy:
        return False
    try:
        root = x11.XDefaultRootWindow(dpy)
        # GrabSuccess (0) means nobody else holds the keyboard; release it again at once.
        status = x11.XGrabKeyboard(dpy, root, 0, 1, 1, 0)
        if status == 0:
            x11.XUngrabKeyboard(dpy, 0)
        x11.XSync(dpy, 0)
        return status == 1  # AlreadyGrabbed
    finally:
        x11.XCloseDisplay(dpy)


class Image:
    """An RGB screenshot, read through ImageMagick as a binary PPM."""

    def __init__(self, width, height, data, path):
        self.width, self.height, self.data, self.path = width, height, data, path

    @classmethod
    def load(cls, path, env):
        ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], env=env, check=True,
                             capture_output=True).stdout
        m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", ppm)
        if not m:
            raise ValueError("not a binary PPM")
        w, h = int(m.group(1)), int(m.group(2))
        return cls(w, h, ppm[m.end():], path)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])
