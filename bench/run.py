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

Every case with Lumisend in it runs twice: with the settings file as
Lumisend writes it back at exit (taken from a first start of the program
under test in a profile of its own, so TimerInterval=50 and everything else
as it comes), and with TimerInterval=0 in that same file. --settings picks
one of the two. The idle cases count wake-ups (context switches of all the
program's threads) and, with strace, system calls per second.

    bench/run.py                     # every case at the issue's sizes
    bench/run.py --quick             # small sizes, 3 runs, 5 s idle
    bench/run.py --cases 1,5 --runs 5 --size-mib 256
    bench/run.py --cpus 2,3          # the programs on processors 2 and 3 alone

Case 11 is case 1 through TLS: the sender knows the receiver's key (made with
the openssl tool, which case 11 needs) at the receiver's address in Peers.

Needs the built programs (--bin, default build/bin: lumisend, lxdrv.so,
portshim.so, plaincopy), /usr/bin/obexftp and /usr/bin/obex_tcp.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import benchkit as kit
from benchkit import MiB, Proc, file_is, free_port, make_file, tcp_listening, wait_for
from report import print_ratios, print_row, print_table

HERE = os.path.dirname(os.path.abspath(__file__))

# Keys of the written-back file that name places in the profile it came
# from; each profile's own defaults are the same places in it.
PROFILE_PATHS = ("InboxDir", "FileDlgPath")


# ---- programs ----


class Lumisend:
    """One Lumisend with a profile of its own: home, settings, data and
    runtime directories, answers to its boxes written to a file. main is the
    [main] section as (key, value) pairs, None for no settings file."""

    def __init__(self, bindir, root, name, main, transport, listen=None, peers=None,
                 room=None):
        self.bindir = bindir
        self.dir = os.path.join(root, name)
        if os.path.isdir(self.dir):
            shutil.rmtree(self.dir)
        for sub in ("home", "config/lumisend", "data", "cache", "run"):
            os.makedirs(os.path.join(self.dir, sub))
        os.chmod(os.path.join(self.dir, "run"), 0o700)
        if main is not None:
            with open(self.ini, "w") as f:
                f.write("[main]\n" + "".join(f"{k}={v}\n" for k, v in main))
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
        env["LXDRV_ROOM"] = room or os.path.join(self.dir, "room")
        self.env = env
        self.proc = None

    @property
    def home(self):
        return os.path.join(self.dir, "home")

    @property
    def inbox(self):
        return os.path.join(self.home, "Ir_Inbox")

    @property
    def ini(self):
        return os.path.join(self.dir, "config/lumisend/lumisend.ini")

    def start(self, args=()):
        self.proc = Proc([os.path.join(self.bindir, "lumisend"), *args], env=self.env,
                         log=os.path.join(self.dir, "lumisend.log"))
        return self.proc

    def stop(self):
        if self.proc:
            self.proc.stop()


def written_back(bindir, work):
    """The [main] section as Lumisend writes it back when it closes, after a
    first start without a settings file: what every user runs with."""
    port = free_port()
    lumi = Lumisend(bindir, work, "first-start", None, "tcp", listen=f"127.0.0.1:{port}")
    lumi.start()
    try:
        if not wait_for(lambda: tcp_listening(port), 20):
            raise RuntimeError("Lumisend did not come up for its first start")
    finally:
        lumi.stop()  # SIGTERM: it closes as from its window
    main, section = [], None
    with open(lumi.ini) as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                section = line.strip("[]").lower()
            elif section == "main" and "=" in line:
                k, v = line.split("=", 1)
                if k not in PROFILE_PATHS:
                    main.append((k, v))
    if not any(k == "TimerInterval" for k, _ in main):
        raise RuntimeError(f"no TimerInterval in the written-back settings: {main}")
    return main


class Variant:
    """Settings a case runs with: the written-back file, or that file with
    another TimerInterval."""

    def __init__(self, base, interval=None):
        self.base, self.interval = base, interval
        self.tag = "wb" if interval is None else f"t{interval}"
        if interval is None:
            self.label = f"as written back (TimerInterval={dict(base)['TimerInterval']})"
        else:
            self.label = f"TimerInterval={interval}"

    def main(self, srm=True):
        out = [(k, str(self.interval) if k == "TimerInterval" and self.interval is not None
                else v) for k, v in self.base]
        if not srm:
            out.append(("SingleResponse", "0"))
        return out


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
        self.wakeups = self.syscalls = None  # per second, idle cases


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


def count_syscalls(pid, seconds):
    """System calls of all threads of pid over the next seconds, by strace's
    summary; None without strace."""
    if not shutil.which("strace"):
        return None
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as out:
        st = subprocess.Popen(["strace", "-f", "-c", "-o", out.name, "-p", str(pid)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(seconds)
        st.send_signal(signal.SIGINT)
        st.wait(10)
        for line in out.read().splitlines():
            parts = line.split()
            if parts and parts[-1] == "total":
                return int(parts[3])
    return 0  # the summary leaves out a program that made no call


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

    def receiver(self, root, v, transport, port, srm=True, room=None, before_start=None):
        """A receiving Lumisend, up and past its start-up work."""
        rx = Lumisend(self.bin, root, "rx", v.main(srm), transport, listen=f"127.0.0.1:{port}",
                      room=room)
        if before_start:
            before_start(rx)
        rx.start()
        ready = (lambda: tcp_listening(port)) if transport == "tcp" else (
            lambda: os.path.isdir(room) and any(n.startswith("rx-") for n in os.listdir(room)))
        if not wait_for(ready, 20):
            rx.stop()
            raise RuntimeError("receiving Lumisend did not come up")
        time.sleep(0.2)  # its start-up work is not the transfer's
        return rx

    def lumi_pair(self, v, transport, src, expect, tree=False, srm=True, tls=False):
        root = self.fresh("pair")
        port = free_port()
        room = os.path.join(root, "room")
        pin = []
        rx = self.receiver(root, v, transport, port, srm, room,
                           (lambda r: pin.append(kit.make_identity(r.dir))) if tls else None)
        tx = Lumisend(self.bin, root, "tx", v.main(srm), transport, peers=f"127.0.0.1:{port}",
                      room=room)
        if tls:  # known at the address it listens on: TLS, held to its key
            kit.know(tx.dir, pin[0], f"127.0.0.1:{port}", "rx")
        try:
            target = os.path.join(rx.inbox, os.path.basename(src))
            if tree:
                done = kit.TreeWatch(target, expect)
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

    def case_lumi(self, v, transport, size, srm=True, tls=False):
        src = make_file(os.path.join(self.data, f"file{size // MiB}.bin"), size)
        return self.lumi_pair(v, transport, src, size, srm=srm, tls=tls)

    def case_tree(self, v, shape="folders", count=None):
        count = count or self.a.files
        src = os.path.join(self.data, f"tree-{shape}-{count}")
        if not os.path.isdir(src):  # made once, for every run of the case
            kit.make_tree(src + ".new", count, shape)
            os.rename(src + ".new", src)
        total = kit.tree_bytes(src)[0]
        run = self.lumi_pair(v, "tcp", src, (total, count), tree=True)
        run.count = count
        return run

    def case_obexftp_to_lumi(self, v, size):
        src = make_file(os.path.join(self.data, f"file{size // MiB}.bin"), size)
        root = self.fresh("ftp2lumi")
        port = free_port()
        rx = self.receiver(root, v, "tcp", port)
        try:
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

    def case_lumi_to_obex(self, v, size):
        holder = {}

        def start(root, src, port):
            tx = Lumisend(self.bin, root, "tx", v.main(), "tcp", peers=f"127.0.0.1:{port}")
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

    def case_plaincopy(self, size, unix=False):
        """TCP on loopback, or a Unix stream socket: the local medium's kind."""
        src = make_file(os.path.join(self.data, f"file{size // MiB}.bin"), size)
        root = self.fresh("plain")
        port = os.path.join(root, "copy.sock") if unix else str(free_port())
        out = os.path.join(root, "out.bin")
        rx = Proc([os.path.join(self.bin, "plaincopy"), "recv", port, out])
        listening = (lambda: os.path.exists(port)) if unix else (
            lambda: tcp_listening(int(port)))
        if not wait_for(listening, 10):
            rx.stop()
            raise RuntimeError("plaincopy did not listen")
        try:
            run, tx = measure(
                lambda: Proc([os.path.join(self.bin, "plaincopy"), "send", port, src]),
                rx, lambda: rx.poll_exit() and file_is(out, size), self.a.timeout)
            tx.wait(10)
            run.tx_cpu, run.tx_hwm = tx.cpu(), tx.hwm()
            run.rx_cpu, run.rx_hwm = rx.cpu(), rx.hwm()
            return run
        finally:
            rx.stop()

    def idle(self, p, ready):
        """CPU, wake-ups and system calls of the idle program p."""
        try:
            if not wait_for(ready, 20):
                raise RuntimeError("the program did not come up")
            time.sleep(1.0)
            c0, w0, t0 = p.cpu(), kit.proc_switches(p.pid), time.monotonic()
            time.sleep(self.a.idle_seconds)
            c1, w1, t1 = p.cpu(), kit.proc_switches(p.pid), time.monotonic()
            r = Run(t1 - t0, None, None, c1 - c0, p.hwm())
            r.wakeups = (w1 - w0) / (t1 - t0)
            # Apart, as a traced program stops at every system call.
            if self.a.strace_seconds > 0:
                n = count_syscalls(p.pid, self.a.strace_seconds)
                r.syscalls = None if n is None else n / self.a.strace_seconds
            return r
        finally:
            p.stop()

    def case_idle(self, v, transport):
        """Both sides open, no peer: the receiving side listens, the sending
        side waits for something to send."""
        root = self.fresh("idle")
        port = free_port()
        room = os.path.join(root, "room")
        lumi = Lumisend(self.bin, root, "idle", v.main(), transport, listen=f"127.0.0.1:{port}",
                        room=room)
        ready = (lambda: tcp_listening(port)) if transport == "tcp" else (
            lambda: os.path.isdir(room) and any(n.startswith("rx-") for n in os.listdir(room)))
        return self.idle(lumi.start(), ready)

    def case_idle_obex_tcp(self):
        root = self.fresh("idle_obex")
        store = os.path.join(root, "store")
        os.makedirs(store)
        port = free_port()
        p = obex_tcp_server(self.bin, store, port)
        return self.idle(p, lambda: True)


def mib_list(text):
    return [int(x) for x in text.split(",") if x.strip()]


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--settings", choices=("both", "written", "fast"), default="both",
                    help="the written-back settings file, TimerInterval=0 in it, or both")
    ap.add_argument("--size-mib", default="256,1024", help="cases 1 and 2, comma list")
    ap.add_argument("--written-mib", help="cases 1 and 2 at the written-back settings "
                    "(default: --size-mib)")
    ap.add_argument("--peer-mib", type=int, default=64, help="cases 3, 4 and 5")
    ap.add_argument("--written-peer-mib", type=int,
                    help="cases 3 and 4 at the written-back settings (default: --peer-mib)")
    ap.add_argument("--files", type=int, default=10000, help="cases 6 and 9")
    ap.add_argument("--written-files", type=int,
                    help="cases 6, 9 and 10 at the written-back settings (default: as at 0)")
    ap.add_argument("--wide", type=int, default=100000, help="case 10: entries of one folder")
    ap.add_argument("--idle-seconds", type=float, default=60.0, help="case 7")
    ap.add_argument("--strace-seconds", type=float, default=10.0,
                    help="case 7: how long system calls are counted, after the idle time; "
                    "0 counts none")
    ap.add_argument("--cases", default="1,2,3,4,5,6,7,8,9,10,11",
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
        a.runs, a.size_mib, a.peer_mib = 3, "32", 16
        a.written_mib = a.written_mib or "4"
        a.files, a.idle_seconds, a.big_mib, a.wide = 200, 5.0, 256, 2000
        a.strace_seconds = min(a.strace_seconds, 2.0)
    if a.cpus:
        kit.pin_programs(int(c) for c in a.cpus.split(",") if c.strip())
    cases = {int(c) for c in a.cases.split(",") if c.strip()}
    b = Bench(a)
    rows = []  # (case, label, runs, unit, mib)
    keyed = {}  # the rows that ratios are taken of
    planned = []  # (row, fn, runs)
    ratios = []  # (what, row key, reference key)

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

    try:
        base = written_back(b.bin, b.fresh("settings"))
        print("settings as written back: " + ", ".join(f"{k}={v}" for k, v in base),
              file=sys.stderr)
        variants = []
        if a.settings in ("both", "written"):
            variants.append(Variant(base))
        if a.settings in ("both", "fast"):
            variants.append(Variant(base, 0))

        def sizes(v):
            return mib_list(a.written_mib if v.interval is None and a.written_mib
                            else a.size_mib)

        def peer_mib(v):
            return a.written_peer_mib if v.interval is None and a.written_peer_mib \
                else a.peer_mib

        def files(v, n):
            return a.written_files if v.interval is None and a.written_files else n

        copies = sorted({m for v in variants for m in sizes(v)})
        for m in copies:
            bench(1 if 1 in cases else 2 if 2 in cases else 11,
                  f"plaincopy {m} MiB over TCP (64 KiB writes)",
                  lambda m=m: b.case_plaincopy(m * MiB), mib=m, key=f"copy{m}")
            bench(2, f"plaincopy {m} MiB over a Unix socket (64 KiB writes)",
                  lambda m=m: b.case_plaincopy(m * MiB, unix=True), mib=m, key=f"ucopy{m}")
        for case, transport in ((1, "tcp"), (2, "local")):
            for v in variants:
                for m in sizes(v):
                    for srm in (True, False):
                        mode = "" if srm else ", SingleResponse=0"
                        key = f"{transport}{m}{mode and '-lock'}-{v.tag}"
                        bench(case, f"Lumisend->Lumisend {transport} {m} MiB, {v.label}{mode}",
                              lambda v=v, t=transport, m=m, s=srm: b.case_lumi(v, t, m * MiB, s),
                              mib=m, key=key)
                        ratios.append((f"Lumisend pair {transport} {m} MiB{mode}, {v.label} "
                                       f"/ plain copy over TCP", key, f"copy{m}"))
                        if transport == "local":
                            ratios.append((f"Lumisend pair local {m} MiB{mode}, {v.label} "
                                           f"/ plain copy over a Unix socket", key, f"ucopy{m}"))
        for v in variants:
            for m in sizes(v):
                key = f"tls{m}-{v.tag}"
                bench(11, f"Lumisend->Lumisend tcp through TLS {m} MiB, {v.label}",
                      lambda v=v, m=m: b.case_lumi(v, "tcp", m * MiB, tls=True), mib=m, key=key)
                for ref, what in ((f"copy{m}", "plain copy"), (f"tcp{m}-{v.tag}", "without TLS")):
                    ratios.append((f"Lumisend pair through TLS {m} MiB, {v.label} / {what}", key,
                                   ref))
        bench(5, f"obexftp->obex_tcp {a.peer_mib} MiB (reference pair)",
              lambda: b.case_obexftp_to_obex(a.peer_mib * MiB), mib=a.peer_mib, key="ftp2obex")
        for v in variants:
            p = peer_mib(v)
            bench(3, f"obexftp->Lumisend {p} MiB, {v.label}",
                  lambda v=v, p=p: b.case_obexftp_to_lumi(v, p * MiB), mib=p,
                  key=f"ftp2lumi-{v.tag}")
            ratios.append((f"obexftp->Lumisend, {v.label} / obexftp->obex_tcp",
                           f"ftp2lumi-{v.tag}", "ftp2obex"))
            bench(4, f"Lumisend->obex_tcp {p} MiB, {v.label}",
                  lambda v=v, p=p: b.case_lumi_to_obex(v, p * MiB), mib=p,
                  key=f"lumi2obex-{v.tag}")
            ratios.append((f"Lumisend->obex_tcp, {v.label} / obexftp->obex_tcp",
                           f"lumi2obex-{v.tag}", "ftp2obex"))
        bench(4, f"obex_tcp->obex_tcp {a.peer_mib} MiB (case 4's reference)",
              lambda: b.case_obex_tcp_pair(a.peer_mib * MiB), mib=a.peer_mib)
        for v in variants:
            n = files(v, a.files)
            bench(6, f"{n} files 0-8 KiB in folders of 100, Lumisend->Lumisend TCP, {v.label}",
                  lambda v=v, n=n: b.case_tree(v, count=n), unit="files/s", key=f"flat-{v.tag}")
            bench(9, f"{n} files 0-8 KiB, 200 levels deep, Lumisend->Lumisend TCP, {v.label}",
                  lambda v=v, n=n: b.case_tree(v, "deep", n), unit="files/s",
                  key=f"deep-{v.tag}")
            ratios.append((f"200 levels deep / folders of 100, {v.label}", f"deep-{v.tag}",
                           f"flat-{v.tag}"))
            w = files(v, a.wide)
            bench(10, f"one folder of {w} files 0-8 KiB, Lumisend->Lumisend TCP, {v.label}",
                  lambda v=v, w=w: b.case_tree(v, "wide", w), unit="files/s",
                  key=f"wide-{v.tag}")
            if w == n:
                ratios.append((f"one wide folder / folders of 100, {v.label}", f"wide-{v.tag}",
                               f"flat-{v.tag}"))
        for v in variants:
            for transport in ("tcp", "local"):
                bench(7, f"idle {a.idle_seconds:g} s, {transport}, both sides open, no peer, "
                      f"{v.label}", lambda v=v, t=transport: b.case_idle(v, t), unit="idle",
                      runs=1)
        bench(7, f"idle {a.idle_seconds:g} s, obex_tcp server (reference)",
              b.case_idle_obex_tcp, unit="idle", runs=1)
        for v in variants:
            bench(8, f"Lumisend->Lumisend TCP 1 MiB, {v.label} (memory)",
                  lambda v=v: b.case_lumi(v, "tcp", MiB), runs=1, mib=1)
            bench(8, f"Lumisend->Lumisend TCP {a.big_mib} MiB, {v.label} (memory)",
                  lambda v=v: b.case_lumi(v, "tcp", a.big_mib * MiB), runs=1, mib=a.big_mib)
        run_planned()
    finally:
        b.cleanup()
    print()
    print_table(rows, sys.stdout)
    print_ratios(ratios, keyed, sys.stdout)


if __name__ == "__main__":
    main()
