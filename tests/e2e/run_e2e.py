#!/usr/bin/env python3
"""Entry point for ctest: runs one end-to-end suite in a private X session.
  run_e2e.py --suite page  --bootstrap bootstrap/index.html
  run_e2e.py --suite shell --shell BIN --publish BIN --click-target BIN --key KEY --app-id ID --origin URL
             --content tests/e2e/content
  run_e2e.py --suite input --shell BIN --publish BIN --key KEY --app-id ID --origin URL
  run_e2e.py --suite selfcheck --shell BIN --app-id ID
Exit status 77 (ctest: skipped) when the machine cannot host an X server for the run."""
import ctypes
import fcntl
import os
import signal
import socket
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import SKIP, Config, steps_in_order  # noqa: E402
from xsession import EnvironmentMissing  # noqa: E402


def isolate_network():
    """Gives the run a network namespace of its own, with only a loopback interface, so that runs in parallel (and
    whatever else the machine runs) do not meet on the fixed sign-in and update ports. Where the system refuses
    one, the runs take turns through a lock file instead."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x40000000) != 0:  # CLONE_NEWNET
        lock = open(os.path.join("/tmp", "wispkins-e2e-ports.lock"), "w")
        fcntl.flock(lock, fcntl.LOCK_EX)
        return lock
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        flags = struct.unpack("16sH", fcntl.ioctl(s, 0x8913, struct.pack("16sH22x", b"lo", 0))[:18])[1]  # SIOCGIFFLAGS
        fcntl.ioctl(s, 0x8914, struct.pack("16sH22x", b"lo", flags | 1))  # SIOCSIFFLAGS, IFF_UP
    return None


def main():
    # A termination request unwinds like an error, so every fixture stops what it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    args, rest = Config.parse(sys.argv[1:])
    held = isolate_network()  # noqa: F841 (a lock, when one was needed, is held until the run ends)
    if args.suite == "input":
        # Long and never timing-sensitive: it yields the processor to a suite running beside it that is.
        os.nice(10)
    if args.suite == "page":
        import test_bootstrap_page as module
    elif args.suite == "content":
        import test_content_api as module
    elif args.suite == "input":
        import test_page_input as module
    elif args.suite == "selfcheck":
        import test_self_check as module
    else:
        import test_shell as module
    story = getattr(module, "STORY", None)  # a class whose tests are steps of one story
    if story:
        suite = steps_in_order(story, rest)
    elif rest:
        suite = unittest.defaultTestLoader.loadTestsFromNames(rest, module)
    else:
        suite = unittest.defaultTestLoader.loadTestsFromModule(module)
    result = unittest.TextTestRunner(verbosity=2, failfast=False).run(suite)
    for _, err in result.errors:
        if "EnvironmentMissing" in err:
            print("skipping: this machine cannot host the X session", file=sys.stderr)
            return SKIP
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except EnvironmentMissing as e:
        print(f"skipping: {e}", file=sys.stderr)
        sys.exit(SKIP)
