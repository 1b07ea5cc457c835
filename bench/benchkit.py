"""What the transfer benchmarks are made of: spawned programs whose CPU and
peak memory can be read, free ports, test files and trees, and the watch that
notices a received tree is whole."""
import ctypes
import hashlib
import os
import random
import shutil
import signal
import subprocess
import socket
import struct
import time

MiB = 1 << 20
CLK_TCK = os.sysconf("SC_CLK_TCK")


# ---- processes ----


def proc_cpu(pid):
    """User + system seconds of a live process, None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLK_TCK
    except (OSError, IndexError, ValueError):
        return None


def proc_hwm(pid):
    """Peak resident set (VmHWM) of a live process in MiB, None when gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return None


# Processors the measured programs run on (--cpus); None leaves them where
# the benchmark runs.
PROGRAM_CPUS = None


def pin_programs(cpus):
    """Runs every program started from now on the processors cpus, and the
    benchmark itself on the others (when there are others)."""
    global PROGRAM_CPUS
    PROGRAM_CPUS = set(cpus)
    rest = os.sched_getaffinity(0) - PROGRAM_CPUS
    if rest:
        os.sched_setaffinity(0, rest)


def proc_switches(pid):
    """Context switches of all threads of a live process so far: each time one
    of them went to sleep or was put off the processor. An idle program's
    wake-ups are the growth of this count. None when the process is gone."""
    total = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return None
    for tid in tasks:
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches:",
                                        "nonvoluntary_ctxt_switches:")):
                        total += int(line.split()[1])
        except OSError:
            pass  # a thread that ended meanwhile
    return total


def _pin_program():
    os.sched_setaffinity(0, PROGRAM_CPUS)


class Proc:
    """A spawned program whose CPU and peak memory can be read while it runs
    and, through wait4, after it has ended."""

    def __init__(self, argv, env=None, cwd=None, log=None):
        out = open(log, "ab") if log else subprocess.DEVNULL
        self.p = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=subprocess.STDOUT,
                                  preexec_fn=_pin_program if PROGRAM_CPUS else None)
        if log:
            out.close()
        self.pid = self.p.pid
        self.ended = None  # CPU seconds from wait4
        self.peak = None  # the last VmHWM read while it ran

    def poll_exit(self):
        if self.ended is not None:
            return True
        pid, status, ru = os.wait4(self.pid, os.WNOHANG)
        if pid == 0:
            return False
        # Not ru_maxrss: it counts the forked parent's memory before exec.
        self.ended = ru.ru_utime + ru.ru_stime
        self.p.returncode = os.waitstatus_to_exitcode(status)
        return True

    def wait(self, timeout):
        end = time.monotonic() + timeout
        while not self.poll_exit():
            if time.monotonic() > end:
                return False
            time.sleep(0.002)
        return True

    def sample(self):
        """Keeps the peak memory of a program that may end before it is read."""
        if self.ended is None:
            v = proc_hwm(self.pid)
            if v is not None:
                self.peak = v

    def cpu(self):
        if self.ended is not None:
            return self.ended
        v = proc_cpu(self.pid)
        if v is None and self.poll_exit():
            return self.ended
        return v

    def hwm(self):
        self.sample()
        return self.peak

    def stop(self):
        if self.poll_exit():
            return
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        if not self.wait(5):
            os.kill(self.pid, signal.SIGKILL)
            self.wait(5)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tcp_listening(port):
    want = f":{port:04X}"
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                for line in list(f)[1:]:
                    parts = line.split()
                    if parts[1].endswith(want) and parts[3] == "0A":
                        return True
        except OSError:
            pass
    return False


def wait_for(cond, timeout, step=0.005):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(step)
    return False


# ---- files ----


def make_file(path, size):
    """Random-looking bytes, fast: one random MiB repeated with a counter."""
    if os.path.exists(path) and os.path.getsize(path) == size:
        return path
    block = bytearray(random.Random(7).randbytes(MiB))
    with open(path, "wb") as f:
        left, n = size, 0
        while left > 0:
            block[0:8] = n.to_bytes(8, "little")
            chunk = bytes(block[: min(MiB, left)])
            f.write(chunk)
            left -= len(chunk)
            n += 1
    return path


def make_tree(root, count, shape="folders"):
    """count files of 0 to 8 KiB; total bytes. shape "folders": in
    sub-directories of 100 files each; "deep": spread over a chain of 200
    directories, each inside the one before; "wide": all in one directory."""
    rng = random.Random(11)
    total = 0
    if os.path.isdir(root):
        shutil.rmtree(root)
    os.makedirs(root)
    chain = root
    for i in range(count):
        if shape == "folders":
            d = os.path.join(root, f"d{i // 100:03d}")
        elif shape == "deep":
            level = i * 200 // count
            while chain.count(os.sep) - root.count(os.sep) < level + 1:
                chain = os.path.join(chain, f"l{chain.count(os.sep) - root.count(os.sep):03d}")
            d = chain
        else:
            d = root
        os.makedirs(d, exist_ok=True)
        size = rng.randint(0, 8192)
        with open(os.path.join(d, f"f{i:06d}.bin"), "wb") as f:
            f.write(rng.randbytes(size))
        total += size
    return total


def tree_bytes(root):
    """Bytes and files under root. Every look is made relative to its own
    folder's descriptor: by path, each stat in a tree 200 levels deep walks
    200 names, which made one check of that tree take three times as long as
    of a flat one, and the time to notice the end of a transfer with it."""
    total, files = 0, 0
    try:
        stack = [os.open(root, os.O_RDONLY | os.O_DIRECTORY)]
    except OSError:
        return total, files
    while stack:
        fd = stack.pop()
        try:
            with os.scandir(fd) as it:
                for e in it:
                    if e.is_dir(follow_symlinks=False):
                        try:
                            stack.append(os.open(e.name, os.O_RDONLY | os.O_DIRECTORY,
                                                 dir_fd=fd))
                        except OSError:
                            pass
                    elif e.is_file(follow_symlinks=False):
                        files += 1
                        total += e.stat(follow_symlinks=False).st_size
        except OSError:
            pass
        finally:
            os.close(fd)
    return total, files


class TreeWatch:
    """Notices that a tree has arrived whole without scanning it while it
    grows. A scan lists every folder it passes, and listing a folder holds
    off the receiver's creates in it for as long as each chunk of the listing
    takes: in one folder of 100,000 entries that is the one folder the
    receiver writes to, so a scan at every poll slowed the very transfer it
    timed. Instead, inotify reports each file the receiver closes, and the
    whole tree is checked (tree_bytes) only once as many files as expected
    have been reported closed, or when the receiver has been quiet for a
    while (a file closed before its folder was watched, or a lost event)."""

    IN_CLOSE_WRITE, IN_MOVED_TO, IN_CREATE = 0x8, 0x80, 0x100
    IN_Q_OVERFLOW, IN_ISDIR = 0x4000, 0x40000000
    MASK = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE
    QUIET = 0.1  # seconds without an event before the tree is checked anyway
    EVENT = struct.Struct("iIII")

    def __init__(self, top, expect):
        self.top, self.expect = top, expect
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.dirs = {}  # watch descriptor -> folder
        self.closed = set()  # paths of files written and closed, or found
        self.lost = False
        self.last_event = self.last_check = time.monotonic()
        self._watch(os.path.dirname(top))

    def close(self):
        os.close(self.fd)

    def _inside(self, path):
        return path == self.top or path.startswith(self.top + os.sep)

    def _watch(self, folder):
        wd = self.libc.inotify_add_watch(self.fd, os.fsencode(folder), self.MASK)
        if wd < 0:
            return
        self.dirs[wd] = folder
        # What was made in the folder before its watch.
        try:
            with os.scandir(folder) as it:
                entries = [(e.path, e.is_dir(follow_symlinks=False)) for e in it]
        except OSError:
            return
        for path, is_dir in entries:
            if not self._inside(path):
                continue
            if is_dir:
                self._watch(path)
            else:
                self.closed.add(path)

    def _drain(self):
        seen = False
        while True:
            try:
                buf = os.read(self.fd, 1 << 16)
            except BlockingIOError:
                return seen
            seen = True
            at = 0
            while at + self.EVENT.size <= len(buf):
                wd, mask, _, n = self.EVENT.unpack_from(buf, at)
                name = buf[at + self.EVENT.size:at + self.EVENT.size + n].rstrip(b"\0")
                at += self.EVENT.size + n
                if mask & self.IN_Q_OVERFLOW:
                    self.lost = True
                    continue
                folder = self.dirs.get(wd)
                if folder is None or not name:
                    continue
                path = os.path.join(folder, os.fsdecode(name))
                if not self._inside(path):
                    continue
                if mask & self.IN_ISDIR:
                    if mask & (self.IN_CREATE | self.IN_MOVED_TO):
                        self._watch(path)
                elif mask & (self.IN_CLOSE_WRITE | self.IN_MOVED_TO):
                    self.closed.add(path)

    def __call__(self):
        now = time.monotonic()
        if self._drain():
            self.last_event = now
        complete = len(self.closed) >= self.expect[1]
        idle = self.lost or now - self.last_event >= self.QUIET
        if not complete and not (idle and now - self.last_check >= self.QUIET):
            return False
        self.last_check = time.monotonic()
        if tree_bytes(self.top) != self.expect:
            return False
        # The end is timed at the start of this look, whose events showed the
        # last file; the check that confirmed it is not the transfer's time.
        return now


def file_is(path, size):
    try:
        return os.stat(path).st_size == size
    except OSError:
        return False


def make_identity(profile):
    """Makes a profile's key before its first start, as Lumisend would (P-256,
    mode 0600, in its data folder), and returns its fingerprint: the SHA-256
    of the public key."""
    d = os.path.join(profile, "data", "lumisend")
    os.makedirs(d, exist_ok=True)
    key = os.path.join(d, "key.pem")
    old = os.umask(0o077)
    try:
        subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                        "ec_paramgen_curve:P-256", "-out", key], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    finally:
        os.umask(old)
    der = subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-outform", "DER"],
                         check=True, capture_output=True).stdout
    return hashlib.sha256(der).hexdigest()


def know(profile, fingerprint, address, nickname):
    """The profile knows the peer of that key, last reached at address."""
    with open(os.path.join(profile, "config/lumisend/known-peers.ini"), "w") as f:
        f.write(f"[Known]\n{fingerprint}={address},{nickname}\n")
