#!/usr/bin/env python3
"""Transfer benchmarks on loopback: Lumisend against itself and against the
OBEX tools of Debian's obexftp and openobex-apps packages.

Prints one table: median MB/s (MiB/s of file data, 2^20 bytes), CPU seconds
(user + system from /proc/<pid>/stat) and peak resident memory (VmHWM) of
each side, over --runs runs per case. The cases take turns (the first run
of each, then the second, ...), and every ratio to a reference is the median
of the ratios of neighbouring runs, so that a change in the machine's load
during the benchmark moves a case and its reference alike. A transfer is
timed from the start of the sending process to the moment the whole file is
at the receiving side.
A receiving program that is already running counts its CPU from the
sender's start; a sending program counts its own start-up.

    bench/run.py                     # every case at the issue's sizes
    bench/run.py --quick             # small sizes, 3 runs, 5 s idle
    bench/run.py --cases 1,5 --runs 5 --size-mib 256
    bench/run.py --cpus 2,3          # the programs on processors 2 and 3 alone

Needs the built programs (--bin, default build/bin: lumisend, lxdrv.so,
portshim.so, plaincopy) and /usr/bin/obexftp and /usr/bin/obex_tcp.
"""
import argparse
import ctypes
import os
import random
import shutil
import signal
import socket
import struct
import statistics
import subprocess
import sys
import tempfile
import time

MiB = 1 << 20
HERE = os.path.dirname(os.path.abspath(__file__))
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


# ---- programs ----


class Lumisend:
    """One Lumisend with a profile of its own: home, settings, data and
    runtime directories, answers to its boxes written to a file."""

    def __init__(self, bindir, root, name, interval, transport, listen=None, peers=None,
                 room=None, srm=True):
        self.bindir = bindir
        self.dir = os.path.join(root, name)
        if os.path.isdir(self.dir):
            shutil.rmtree(self.dir)
        for sub in ("home", "config/lumisend", "data", "cache", "run"):
            os.makedirs(os.path.join(self.dir, sub))
        os.chmod(os.path.join(self.dir, "run"), 0o700)
        with open(os.path.join(self.dir, "config/lumisend/lumisend.ini"), "w") as f:
            f.write(f"[main]\nTimerInterval={interval}\nFirstTime=no\nPromptOnRcv=0\n")
            if not srm:
                f.write("SingleResponse=0\n")
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "LXDRV_", "LUMISEND_")) and k != "HOME"}
        env.update(HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                   XDG_DATA_HOME=os.path.join(self.dir, "data"),
                   XDG_CACHE_HOME=os.path.join(self.dir, "cache"),
                   XDG_RUNTIME_DIR=os.path.join(self.dir, "run"), QT_QPA_PLATFORM="offscreen",
                   LUMISEND_AUTOANSWER=os.path.join(self.dir, "answers.txt"),
                   LUMISEND_DRIVER=os.path.join(bindir, "lxdrv.so"),
                   LXDRV_TRANSPORT=transport, LXDRV_NICKNAME=name)
        # A sender listens too: on a port of its own, never the default one,
        # which another program on this machine may hold.
        env["LXDRV_LISTEN"] = listen or f"127.0.0.1:{free_port()}"
        if peers:
            env["LXDRV_PEERS"] = peers
        if room:
            env["LXDRV_ROOM"] = room
        self.env = env
        self.proc = None

    @property
    def home(self):
        return os.path.join(self.dir, "home")

    @property
    def inbox(self):
        return os.path.join(self.home, "Ir_Inbox")

    def start(self, args=()):
        self.proc = Proc([os.path.join(self.bindir, "lumisend"), *args], env=self.env,
                         log=os.path.join(self.dir, "lumisend.log"))
        return self.proc

    def stop(self):
        if self.proc:
            self.proc.stop()


def shim_env(bindir, port):
    env = dict(os.environ)
    env["LD_PRELOAD"] = os.path.join(bindir, "portshim.so")
    env["LUMISEND_SHIM_PORT"] = str(port)
    return env


def obex_tcp_server(bindir, cwd, port):
    p = Proc(["/usr/bin/obex_tcp"], env=shim_env(bindir, port), cwd=cwd,
             log=os.path.join(cwd, "..", "obex_tcp_server.log"))
    if not wait_for(lambda: tcp_listening(port), 10):
        p.stop()
        raise RuntimeError("obex_tcp did not listen")
    return p


# ---- one run ----


class Run:
    def __init__(self, seconds, tx_cpu, tx_hwm, rx_cpu, rx_hwm, count=None):
        self.seconds, self.tx_cpu, self.tx_hwm = seconds, tx_cpu, tx_hwm
        self.rx_cpu, self.rx_hwm, self.count = rx_cpu, rx_hwm, count


def measure(start_sender, receiver, done, timeout):
    """Starts the sender and waits until done(); the receiver runs already
    (or is None when the sender's exit ends the transfer). done() may give
    the moment the transfer ended, when it learnt that before confirming it."""
    rx_cpu0 = receiver.cpu() if receiver else 0.0
    t0 = time.monotonic()
    sender = start_sender()
    step = 0.001
    exited = None
    while not (ended := done()):
        now = time.monotonic()
        if now - t0 > timeout:
            sender.stop()
            raise RuntimeError("transfer timed out")
        if exited is None and sender.poll_exit():
            exited = now
        if exited is not None and now - exited > 10:
            raise RuntimeError(f"the sender ended ({sender.p.returncode}) without delivering")
        time.sleep(step)
        step = min(step * 1.2, 0.01)
        sender.sample()
        if receiver:
            receiver.sample()
    seconds = (ended if isinstance(ended, float) else time.monotonic()) - t0
    run = Run(seconds, sender.cpu(), sender.hwm(),
              (receiver.cpu() - rx_cpu0) if receiver else None,
              receiver.hwm() if receiver else None)
    return run, sender


class Bench:
    def __init__(self, args):
        self.a = args
        self.bin = os.path.abspath(args.bin)
        self.work = tempfile.mkdtemp(prefix="lumisend-bench-")
        self.data = os.path.join(self.work, "data")
        os.makedirs(self.data)

    def cleanup(self):
        if not self.a.keep:
            shutil.rmtree(self.work, ignore_errors=True)

    def fresh(self, name):
        d = os.path.join(self.work, name)
        if os.path.isdir(d):
            shutil.rmtree(d)
        os.makedirs(d)
        return d

    def lumi_pair(self, interval, transport, src, expect, tree=False, srm=True):
        root = self.fresh("pair")
        port = free_port()
        room = os.path.join(root, "room")
        rx = Lumisend(self.bin, root, "rx", interval, transport, listen=f"127.0.0.1:{port}",
                      room=room, srm=srm)
        tx = Lumisend(self.bin, root, "tx", interval, transport, peers=f"127.0.0.1:{port}",
                      room=room, srm=srm)
        rx.start()
        ready = (lambda: tcp_listening(port)) if transport == "tcp" else (
            lambda: os.path.isdir(room) and any(n.startswith("rx-") for n in os.listdir(room)))
        try:
            if not wait_for(ready, 20):
                raise RuntimeError("receiving Lumisend did not come up")
            time.sleep(0.2)  # its start-up work is not the transfer's
            target = os.path.join(rx.inbox, os.path.basename(src))
            if tree:
                done = TreeWatch(target, expect)
            else:
                done = lambda: file_is(target, expect)
            try:
                run, _ = measure(lambda: tx.start([src]), rx.proc, done, self.a.timeout)
            finally:
                if tree:
                    done.close()
            if tree:
                run.count = expect[1]
            return run
        finally:
            tx.stop()
            rx.stop()

    def case_lumi(self, interval, transport, size, srm=True):
        src = make_file(os.path.join(self.data, f"file{size // MiB}.bin"), size)
        return self.lumi_pair(interval, transport, src, size, srm=srm)

    def case_tree(self, shape="folders", count=None):
        count = count or self.a.files
        src = os.path.join(self.data, f"tree-{shape}-{count}")
        if not os.path.isdir(src):  # made once, for every run of the case
            total = make_tree(src + ".new", count, shape)
            os.rename(src + ".new", src)
        total = tree_bytes(src)[0]
        run = self.lumi_pair(0, "tcp", src, (total, count), tree=True)
        run.count = count
        return run

    def case_obexftp_to_lumi(self, size):
        src = make_file(os.path.join(self.data, f"file{size // MiB}.bin"), size)
        root = self.fresh("ftp2lumi")
        port = free_port()
        rx = Lumisend(self.bin, root, "rx", 0, "tcp", listen=f"127.0.0.1:{port}")
        rx.start()
        try:
            if not wait_for(lambda: tcp_listening(port), 20):
                raise RuntimeError("receiving Lumisend did not come up")
            time.sleep(0.2)
            target = os.path.join(rx.inbox, os.path.basename(src))
            argv = ["/usr/bin/obexftp", "-n", f"127.0.0.1:{port}", "-U", "none", "-p",
                    os.path.basename(src)]
            run, tx = measure(lambda: Proc(argv, cwd=self.data), rx.proc,
                              lambda: file_is(target, size), self.a.timeout)
            tx.wait(10)
            run.tx_cpu, run.tx_hwm = tx.cpu(), tx.hwm()
            return run
        finally:
            rx.stop()

    def to_obex_tcp(self, size, start_sender, until_exit=False, sender_exits=True):
        src = make_file(os.path.join(self.data, f"file{size // MiB}.bin"), size)
        root = self.fresh("to_obex")
        store = os.path.join(root, "store")
        os.makedirs(store)
        port = free_port()
        rx = obex_tcp_server(self.bin, store, port)
        try:
            target = os.path.join(store, os.path.basename(src))
            holder = {}

            def start():
                holder["tx"] = start_sender(root, src, port)
                return holder["tx"]

            # obex_tcp's own client is answered but not stored by its server:
            # that transfer ends with the client.
            done = (lambda: holder["tx"].poll_exit()) if until_exit else (
                lambda: file_is(target, size))
            run, tx = measure(start, rx, done, self.a.timeout)
            if sender_exits:
                # A client that ends by itself counts until its end.
                tx.wait(10)
                run.tx_cpu, run.tx_hwm = tx.cpu(), tx.hwm()
            return run
        finally:
            rx.stop()

    def case_lumi_to_obex(self, size):
        holder = {}

        def start(root, src, port):
            tx = Lumisend(self.bin, root, "tx", 0, "tcp", peers=f"127.0.0.1:{port}")
            holder["tx"] = tx
            return tx.start([src])

        try:
            return self.to_obex_tcp(size, start, sender_exits=False)
        finally:
            if "tx" in holder:
                holder["tx"].stop()

    def case_obexftp_to_obex(self, size):
        def start(root, src, port):
            argv = ["/usr/bin/obexftp", "-n", f"127.0.0.1:{port}", "-U", "none", "-p",
                    os.path.basename(src)]
            return Proc(argv, cwd=os.path.dirname(src))
        return self.to_obex_tcp(size, start)

    def case_obex_tcp_pair(self, size):
        def start(root, src, port):
            return Proc(["/usr/bin/obex_tcp", os.path.basename(src), "127.0.0.1"],
                        env=shim_env(self.bin, port), cwd=os.path.dirname(src))
        return self.to_obex_tcp(size, start, until_exit=True)

    def case_plaincopy(self, size):
        src = make_file(os.path.join(self.data, f"file{size // MiB}.bin"), size)
        root = self.fresh("plain")
        port = free_port()
        out = os.path.join(root, "out.bin")
        rx = Proc([os.path.join(self.bin, "plaincopy"), "recv", str(port), out])
        if not wait_for(lambda: tcp_listening(port), 10):
            rx.stop()
            raise RuntimeError("plaincopy did not listen")
        try:
            run, tx = measure(
                lambda: Proc([os.path.join(self.bin, "plaincopy"), "send", str(port), src]),
                rx, lambda: rx.poll_exit() and file_is(out, size), self.a.timeout)
            tx.wait(10)
            run.tx_cpu, run.tx_hwm = tx.cpu(), tx.hwm()
            run.rx_cpu, run.rx_hwm = rx.cpu(), rx.hwm()
            return run
        finally:
            rx.stop()

    def case_idle(self, interval):
        root = self.fresh("idle")
        port = free_port()
        lumi = Lumisend(self.bin, root, "idle", interval, "tcp", listen=f"127.0.0.1:{port}")
        p = lumi.start()
        try:
            if not wait_for(lambda: tcp_listening(port), 20):
                raise RuntimeError("Lumisend did not come up")
            time.sleep(1.0)
            c0, t0 = p.cpu(), time.monotonic()
            time.sleep(self.a.idle_seconds)
            c1, t1 = p.cpu(), time.monotonic()
            r = Run(t1 - t0, None, None, c1 - c0, p.hwm())
            return r
        finally:
            lumi.stop()


def fmt(v, form):
    return "-" if v is None else format(v, form)


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--size-mib", type=int, default=256, help="cases 1 and 2 at interval 0")
    ap.add_argument("--slow-mib", type=int, default=256, help="cases 1 and 2 at interval 50")
    ap.add_argument("--peer-mib", type=int, default=64, help="cases 3, 4 and 5")
    ap.add_argument("--files", type=int, default=10000, help="cases 6 and 9")
    ap.add_argument("--wide", type=int, default=100000, help="case 10: entries of one folder")
    ap.add_argument("--idle-seconds", type=float, default=30.0, help="case 7")
    ap.add_argument("--cases", default="1,2,3,4,5,6,7,8,9,10",
                    help="comma list; 8 is peak memory for a 1 MiB and a --big-mib file")
    ap.add_argument("--big-mib", type=int, default=4096, help="case 8's large file")
    ap.add_argument("--cpus", help="processors for the measured programs, e.g. 2,3; the "
                    "benchmark itself (its checks scan whole received trees) then runs on the "
                    "others, so that it takes no time from them")
    ap.add_argument("--timeout", type=float, default=900.0, help="per transfer, seconds")
    ap.add_argument("--quick", action="store_true",
                    help="3 runs, 32/4/16 MiB, 200 files, 5 s idle, 256 MiB big file")
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    a = ap.parse_args()
    if a.quick:
        a.runs, a.size_mib, a.slow_mib, a.peer_mib = 3, 32, 4, 16
        a.files, a.idle_seconds, a.big_mib, a.wide = 200, 5.0, 256, 2000
    if a.cpus:
        global PROGRAM_CPUS
        PROGRAM_CPUS = {int(c) for c in a.cpus.split(",") if c.strip()}
        rest = os.sched_getaffinity(0) - PROGRAM_CPUS
        if rest:
            os.sched_setaffinity(0, rest)
    cases = {int(c) for c in a.cases.split(",") if c.strip()}
    b = Bench(a)
    rows = []  # (case, label, runs, unit, mib)
    keyed = {}  # the rows that ratios are taken of
    planned = []  # (row, fn, runs)

    def bench(case, label, fn, unit="MB/s", runs=None, mib=None, key=None):
        if case not in cases:
            return
        rows.append((case, label, [], unit, mib))
        if key:
            keyed[key] = rows[-1]
        planned.append((rows[-1], fn, runs or a.runs))

    def run_planned():
        # Round robin: the n-th run of every case, then the (n+1)-th, so that a
        # case and its reference run side by side and each ratio is taken of
        # one pair of neighbouring runs, whatever else the machine does.
        for n in range(max((r for _, _, r in planned), default=0)):
            for row, fn, runs in planned:
                if n >= runs:
                    continue
                try:
                    row[2].append(fn())
                except Exception as e:  # a failed run is shown, the others still count
                    print(f"  case {row[0]} {row[1]}: run {n + 1} failed: {e}", file=sys.stderr)
                    row[2].append(None)
                if n + 1 == runs:
                    print_row(row, sys.stderr)

    S, SL, P = a.size_mib * MiB, a.slow_mib * MiB, a.peer_mib * MiB
    try:
        bench(1, f"Lumisend->Lumisend TCP {a.size_mib} MiB, interval 0",
              lambda: b.case_lumi(0, "tcp", S), mib=a.size_mib, key="tcp")
        bench(1, f"Lumisend->Lumisend TCP {a.size_mib} MiB, interval 0, SingleResponse=0",
              lambda: b.case_lumi(0, "tcp", S, srm=False), mib=a.size_mib, key="tcp_lockstep")
        bench(1, f"Lumisend->Lumisend TCP {a.slow_mib} MiB, interval 50",
              lambda: b.case_lumi(50, "tcp", SL), mib=a.slow_mib)
        bench(1, f"plaincopy {a.size_mib} MiB (64 KiB writes)", lambda: b.case_plaincopy(S),
              mib=a.size_mib, key="copy")
        bench(2, f"Lumisend->Lumisend local {a.size_mib} MiB, interval 0",
              lambda: b.case_lumi(0, "local", S), mib=a.size_mib, key="local")
        bench(2, f"Lumisend->Lumisend local {a.size_mib} MiB, interval 0, SingleResponse=0",
              lambda: b.case_lumi(0, "local", S, srm=False), mib=a.size_mib,
              key="local_lockstep")
        bench(2, f"Lumisend->Lumisend local {a.slow_mib} MiB, interval 50",
              lambda: b.case_lumi(50, "local", SL), mib=a.slow_mib)
        bench(3, f"obexftp->Lumisend {a.peer_mib} MiB, interval 0",
              lambda: b.case_obexftp_to_lumi(P), mib=a.peer_mib, key="ftp2lumi")
        bench(4, f"Lumisend->obex_tcp {a.peer_mib} MiB, interval 0",
              lambda: b.case_lumi_to_obex(P), mib=a.peer_mib, key="lumi2obex")
        bench(4, f"obex_tcp->obex_tcp {a.peer_mib} MiB (case 4's reference)",
              lambda: b.case_obex_tcp_pair(P), mib=a.peer_mib)
        bench(5, f"obexftp->obex_tcp {a.peer_mib} MiB (reference pair)",
              lambda: b.case_obexftp_to_obex(P), mib=a.peer_mib, key="ftp2obex")
        bench(6, f"{a.files} files 0-8 KiB in folders of 100, Lumisend->Lumisend TCP",
              b.case_tree, unit="files/s", key="flat")
        bench(9, f"{a.files} files 0-8 KiB, 200 levels deep, Lumisend->Lumisend TCP",
              lambda: b.case_tree("deep"), unit="files/s", key="deep")
        bench(10, f"one folder of {a.wide} files 0-8 KiB, Lumisend->Lumisend TCP",
              lambda: b.case_tree("wide", a.wide), unit="files/s", key="wide")
        bench(7, f"idle {a.idle_seconds:g} s, interval 50", lambda: b.case_idle(50), unit="idle",
              runs=1)
        bench(7, f"idle {a.idle_seconds:g} s, interval 0", lambda: b.case_idle(0), unit="idle",
              runs=1)
        bench(8, "Lumisend->Lumisend TCP 1 MiB, interval 0 (memory)",
              lambda: b.case_lumi(0, "tcp", MiB), runs=1, mib=1)
        bench(8, f"Lumisend->Lumisend TCP {a.big_mib} MiB, interval 0 (memory)",
              lambda: b.case_lumi(0, "tcp", a.big_mib * MiB), runs=1, mib=a.big_mib)
        run_planned()
    finally:
        b.cleanup()
    print()
    print_table(rows, sys.stdout)
    print_ratios(keyed, sys.stdout)


# (what, row, reference row): each a ratio of the two rows' medians in this run.
RATIOS = [
    ("Lumisend pair TCP / plain copy", "tcp", "copy"),
    ("Lumisend pair local / plain copy", "local", "copy"),
    ("Lumisend pair TCP lock-step (SingleResponse=0) / plain copy", "tcp_lockstep", "copy"),
    ("Lumisend pair local lock-step (SingleResponse=0) / plain copy", "local_lockstep", "copy"),
    ("obexftp->Lumisend / obexftp->obex_tcp", "ftp2lumi", "ftp2obex"),
    ("Lumisend->obex_tcp / obexftp->obex_tcp", "lumi2obex", "ftp2obex"),
    ("200 levels deep / folders of 100", "deep", "flat"),
    ("one wide folder / folders of 100", "wide", "flat"),
]


def run_rate(run, unit, mib):
    return run.count / run.seconds if unit == "files/s" else mib / run.seconds


def print_ratios(keyed, out):
    """Each ratio is the median of the ratios of the n-th runs of the case and
    its reference (a failed run leaves its pair out)."""
    lines = []
    for what, key, ref in RATIOS:
        if key in keyed and ref in keyed:
            (_, _, ra, ua, ma), (_, _, rb, ub, mb) = keyed[key], keyed[ref]
            pairs = [run_rate(x, ua, ma) / run_rate(y, ub, mb) for x, y in zip(ra, rb)
                     if x is not None and y is not None]
            if pairs:
                lines.append(f"| {what} | {median(pairs):.2f} | {len(pairs)} | "
                             f"{min(pairs):.2f}-{max(pairs):.2f} |")
    if lines:
        print("\n| ratio (median of run pairs, same run) | value | pairs | range |\n"
              "|---|---|---|---|",
              file=out)
        print("\n".join(lines), file=out)


def summarise(row):
    case, label, results, unit, mib = row
    results = [r for r in results if r is not None]
    if not results:
        return [str(case), label, "0", "failed", "-", "-", "-", "-"]
    if unit == "idle":
        r = results[0]
        pct = 100.0 * r.rx_cpu / r.seconds
        return [str(case), label, "1", f"{pct:.3f} % core", "-", fmt(r.rx_cpu, ".3f"), "-",
                fmt(r.rx_hwm, ".1f")]
    if unit == "files/s":
        rate = median([r.count / r.seconds for r in results])
        value = f"{rate:.0f} files/s"
    else:
        value = f"{median([mib / r.seconds for r in results]):.1f}"
    return [str(case), label, str(len(results)), value,
            fmt(median([r.tx_cpu for r in results]), ".3f"),
            fmt(median([r.rx_cpu for r in results]), ".3f"),
            fmt(median([r.tx_hwm for r in results]), ".1f"),
            fmt(median([r.rx_hwm for r in results]), ".1f")]


HEAD = ["case", "what", "runs", "median MB/s", "CPU s send", "CPU s recv", "RSS MiB send",
        "RSS MiB recv"]


def print_row(row, out):
    print("  " + " | ".join(summarise(row)), file=out, flush=True)


def print_table(rows, out):
    lines = [HEAD] + [summarise(r) for r in rows]
    widths = [max(len(l[i]) for l in lines) for i in range(len(HEAD))]
    for n, l in enumerate(lines):
        print("| " + " | ".join(c.ljust(w) for c, w in zip(l, widths)) + " |", file=out)
        if n == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|", file=out)
    print("\nMB/s: MiB of file data per second, process start to file complete; medians.",
          file=out)


if __name__ == "__main__":
    main()
