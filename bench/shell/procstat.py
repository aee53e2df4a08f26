"""What a process tree costs, read from /proc: the benchmark and the edit loop's cost meter both measure
with these, so their figures can be compared."""
import os

HZ = os.sysconf("SC_CLK_TCK")


def _stat(pid):
    with open(f"/proc/{pid}/stat") as f:
        s = f.read()
    rest = s[s.rindex(")") + 2:].split()
    return int(rest[1]), int(rest[11]) + int(rest[12])  # ppid, utime + stime (ticks)


def tree(root):
    """The root and every descendant, alive now."""
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                parents[int(name)] = _stat(name)[0]
            except (OSError, ValueError, IndexError):
                pass
    found, frontier = {root}, [root]
    while frontier:
        p = frontier.pop()
        for child, parent in parents.items():
            if parent == p and child not in found:
                found.add(child)
                frontier.append(child)
    return sorted(found)


def comm(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return os.path.basename(f.read().split(b"\0")[0].decode(errors="replace")) or "?"
    except OSError:
        return "?"


def rollup(pid):
    """The process's smaps_rollup figures in kB (Pss, Pss_Anon, Pss_File, Pss_Shmem, ...)."""
    out = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3 and parts[2] == "kB":
                    out[parts[0].rstrip(":")] = int(parts[1])
    except OSError:
        pass
    return out


def pss_kb(pid):
    return rollup(pid).get("Pss", 0)


def cpu_ticks(pids):
    out = {}
    for pid in pids:
        try:
            out[pid] = _stat(pid)[1]
        except (OSError, ValueError, IndexError):
            pass
    return out


def memory_mb(pids):
    """(PSS, anonymous + shmem PSS) summed over pids, in MB."""
    detail = [rollup(p) for p in pids]
    pss = sum(d.get("Pss", 0) for d in detail) / 1024.0
    own = sum(d.get("Pss_Anon", 0) + d.get("Pss_Shmem", 0) for d in detail) / 1024.0
    return pss, own


def cpu_percent(before, after, seconds):
    """CPU in % of one core between two cpu_ticks() readings, in all and by program name."""
    split = {}
    for p in after:
        name = comm(p)
        split[name] = split.get(name, 0.0) + 100.0 * (after[p] - before.get(p, 0)) / HZ / seconds
    return sum(split.values()), split


def frames(shell_pid, path):
    """A development shell's frame counts, which it writes to the file `path` once a second: (monotonic seconds
    of the writing, {window label: frames presented}), or None when there are none (a release build, a shell
    still starting). `shell_pid` is only checked to be alive."""
    try:
        os.kill(shell_pid, 0)
        with open(path) as f:
            lines = f.read().split("\n")
        at = int(lines[0].split()[1]) / 1e6
        return at, {label: int(n) for label, n in (line.split() for line in lines[1:] if line.strip())}
    except (OSError, ValueError, IndexError):
        return None


def frame_rates(first, second):
    """Frames per second of each window between two frames() answers; a window that was made anew meanwhile
    counts from zero."""
    if not first or not second or second[0] <= first[0]:
        return {}
    seconds = second[0] - first[0]
    out = {}
    for label, count in second[1].items():
        before = first[1].get(label, 0)
        out[label] = (count - before if count >= before else count) / seconds
    return out
