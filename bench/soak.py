#!/usr/bin/env python3
"""Soak: mixed transfers, cancels, kills and stops of either side, for a
given time, on loopback. Run on demand, not in CI:

    bench/soak.py --minutes 20            # build/bin by default
    bench/soak.py --minutes 2 --bin build-test/bin --seed 7

Three receiving Lumisends, A (never killed: its memory and descriptors are
the ones watched), B and C (killed and stopped now and then), each listening
on TCP and on a local room of its own. Six senders reach them: over TCP in
lock-step (a Peers entry) to A and B, over TCP through TLS to C (the sender
knows C's key, made beforehand with the openssl tool) in Single Response
Mode, over the local medium in that mode to A and C, and over the local
medium with SingleResponse=0 to B; obexftp pushes to all three.
Every profile runs with the settings file as Lumisend writes it back, plus
PromptOnReplace=0 on the receivers and LXDRV_IDLETIMEOUT=4 (so that a
stopped peer is given up on within seconds).

One operation at a time, picked at random: a send of a few files (empty to
32 MiB) or of a small tree, a replacement of a file received before, a
large file cut by the sender's cancel, the receiver's cancel, a killed
sender, a killed receiver or a stopped one, an obexftp push (now and then
killed in the middle) and a controller's attach and detach. After each one,
once both sides are idle, every file in the receiving inbox must be
byte-identical (SHA-256) to one sent under its name, every file whose
transfer was seen complete must be there, no temporary file may be left
(once a killed receiver has started again) and the shared objects of a
detached controller must be gone. At the end, with every program closed,
nothing of any start may be left in /dev/shm. Prints what it did and A's
resident memory and descriptors over the run; exits 1 on any finding.
"""
import argparse
import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import benchkit as kit
from benchkit import MiB, free_port, make_file, wait_for
from run import Lumisend, written_back

TEMPORARY = re.compile(r"(@\d*|#)$")
SIZES = [0, 1, 3000, 100 * 1024, MiB, 8 * MiB, 32 * MiB]
BIG = 192 * MiB  # cut in the middle: far more than goes by before the cut


_known = {}  # (inode, size, times) -> digest: a file unchanged is not read again


def sha(path):
    st = os.stat(path)
    key = (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)
    if key in _known:
        return _known[key]
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(MiB), b""):
            h.update(chunk)
    _known[key] = h.hexdigest()
    return h.hexdigest()


class Profile:
    """A Lumisend that is started again after a kill, with the tools that
    reach its window socket."""

    def __init__(self, soak, name, transport, main, listen=None, peers=None, room=None):
        self.soak, self.name = soak, name
        self.lumi = Lumisend(soak.bindir, soak.work, name, main, transport, listen=listen,
                             peers=peers, room=room)
        self.lumi.env["LXDRV_IDLETIMEOUT"] = "4"
        self.starts = 0

    @property
    def pid(self):
        return self.lumi.proc.pid

    def tool(self, *args, timeout=60):
        r = subprocess.run([os.path.join(self.soak.bindir, "lumisend-remote"), *args],
                           env=self.lumi.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=timeout)
        return r.returncode

    def start(self):
        self.lumi.start()
        self.starts += 1
        if not wait_for(lambda: self.tool("query", timeout=10) == 0, 30, step=0.05):
            raise RuntimeError(f"{self.name} did not start")
        objects = os.path.join(self.lumi.dir, "run/lumisend/objects")
        with open(objects) as f:
            self.soak.object_names.update(line.strip() for line in f if line.strip())

    def kill(self):
        os.kill(self.pid, signal.SIGKILL)
        self.lumi.proc.wait(10)

    def idle(self):
        # Detach answers 4 while a session is open (and is harmless otherwise).
        return self.tool("detach", timeout=10) == 0

    def queue(self, paths):
        # A second start hands the files to the running one and ends.
        subprocess.run([os.path.join(self.soak.bindir, "lumisend"), *paths], env=self.lumi.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def boxes(self):
        try:
            with open(os.path.join(self.lumi.dir, "answers.txt")) as f:
                return f.read().count("\n")
        except OSError:
            return 0


class Soak:
    def __init__(self, args):
        self.args = args
        self.bindir = os.path.abspath(args.bin)
        self.work = tempfile.mkdtemp(prefix="lumisend-soak-")
        self.src = os.path.join(self.work, "src")
        os.makedirs(self.src)
        self.rng = random.Random(args.seed)
        self.serial = 0
        self.object_names = set()
        self.sent = {}  # (receiver, relative path) -> contents (sha) ever sent under it
        self.complete = {}  # (receiver, relative path) -> the sha last seen complete
        self.counts = {}
        self.files_checked = 0
        self.distinct = set()  # (receiver, path, digest): each file version received
        self.findings = []
        self.samples = []  # (seconds, rss KiB, descriptors) of A
        main = written_back(self.bindir, self.work)
        rx_main = [(k, v) for k, v in main if k != "PromptOnReplace"] + [("PromptOnReplace", "0")]
        # One room each: a local sender reaches the one receiving side in its
        # room that is not its own.
        room = {r: os.path.join(self.work, f"room-{r}") for r in "ABC"}
        self.port = {r: free_port() for r in "ABC"}
        self.rx = {
            r: Profile(self, r, "local,tcp", rx_main, listen=f"127.0.0.1:{self.port[r]}",
                       room=room[r])
            for r in "ABC"
        }
        srm_off = [(k, v) for k, v in main if k != "SingleResponse"] + [("SingleResponse", "0")]
        # sender -> (receiver, how it reaches it)
        self.channels = {
            "tcp-A": (Profile(self, "tcp-A", "tcp", main, peers=f"127.0.0.1:{self.port['A']}"),
                      "A", "TCP, lock-step"),
            "tcp-B": (Profile(self, "tcp-B", "tcp", main, peers=f"127.0.0.1:{self.port['B']}"),
                      "B", "TCP, lock-step"),
            "srm-A": (Profile(self, "srm-A", "local", main, room=room["A"]), "A",
                      "local, Single Response Mode"),
            "srm-C": (Profile(self, "srm-C", "local", main, room=room["C"]), "C",
                      "local, Single Response Mode"),
            "step-B": (Profile(self, "step-B", "local", srm_off, room=room["B"]), "B",
                       "local, lock-step"),
            "tls-C": (Profile(self, "tls-C", "tcp", main, peers=f"127.0.0.1:{self.port['C']}"),
                      "C", "TCP through TLS, Single Response Mode"),
        }
        # Known at the address it listens on: TLS, held to its key.
        kit.know(self.channels["tls-C"][0].lumi.dir, kit.make_identity(self.rx["C"].lumi.dir),
                 f"127.0.0.1:{self.port['C']}", "C")
        self.big = make_file(os.path.join(self.work, "big.bin"), BIG)

    # ---- files ----

    def new_file(self, size, folder=None):
        self.serial += 1
        path = os.path.join(folder or self.src, f"f{self.serial:05d}.bin")
        with open(path, "wb") as f:
            f.write(self.rng.randbytes(min(size, MiB)))
            left = size - min(size, MiB)
            block = self.rng.randbytes(MiB)
            while left > 0:
                f.write(block[: min(left, MiB)])
                left -= MiB
        return path

    def expect(self, rx, rel, path):
        self.sent.setdefault((rx, rel), set()).add(sha(path))

    def cut_copy(self):
        """The big file under a new name, without copying it."""
        self.serial += 1
        path = os.path.join(self.src, f"big{self.serial:05d}.bin")
        os.link(self.big, path)
        return path

    # ---- looking at a receiver ----

    def inbox_entries(self, rx):
        inbox = self.rx[rx].lumi.inbox
        out = []
        for top, dirs, files in os.walk(inbox):
            for n in files:
                out.append(os.path.relpath(os.path.join(top, n), inbox))
        return out

    def partial(self, rx, name):
        """Some of the file `name` has come: under a temporary name of its
        own, or (as a program that writes in place would have it) under its
        name, short of its size."""
        for rel in self.inbox_entries(rx):
            path = os.path.join(self.rx[rx].lumi.inbox, rel)
            try:
                size = os.path.getsize(path)
            except OSError:
                continue
            if rel.startswith(name[:-1]) and TEMPORARY.search(rel) and size > 0:
                return True
            if rel == name and 0 < size < BIG:
                return True
        return False

    def settle(self, *profiles):
        if not wait_for(lambda: all(p.idle() for p in profiles), 120, step=0.1):
            self.finding("not idle 120 s after the operation: " +
                         " ".join(p.name for p in profiles))

    def check(self, rx, after):
        inbox = self.rx[rx].lumi.inbox
        for rel in self.inbox_entries(rx):
            path = os.path.join(inbox, rel)
            if TEMPORARY.search(rel):
                self.finding(f"{rx}: temporary file {rel} left after {after}")
                continue
            want = self.sent.get((rx, rel))
            if want is None:
                self.finding(f"{rx}: {rel} was never sent ({after})")
                continue
            got = sha(path)
            self.files_checked += 1
            self.distinct.add((rx, rel, got))
            if got not in want:
                self.finding(f"{rx}: {rel} differs from everything sent under its name ({after})")
        for (r, rel), digest in self.complete.items():
            if r != rx:
                continue
            path = os.path.join(inbox, rel)
            if not os.path.exists(path):
                self.finding(f"{rx}: {rel}, seen complete, is gone ({after})")

    def mark_complete(self, rx, names):
        inbox = self.rx[rx].lumi.inbox
        for rel in names:
            path = os.path.join(inbox, rel)
            if os.path.exists(path):
                self.complete[(rx, rel)] = sha(path)

    def finding(self, text):
        self.findings.append(text)
        print("FINDING:", text, flush=True)

    def sample(self):
        pid = self.rx["A"].pid
        with open(f"/proc/{pid}/status") as f:
            rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        fds = len(os.listdir(f"/proc/{pid}/fd"))
        self.samples.append((time.monotonic() - self.t0, rss, fds))

    # ---- operations ----

    def op_send(self, channel, tree=False):
        tx, rx, _ = self.channels[channel]
        names, paths = [], []
        if tree:
            self.serial += 1
            top = os.path.join(self.src, f"t{self.serial:05d}")
            os.makedirs(os.path.join(top, "sub"))
            for i in range(20):
                folder = top if i % 2 else os.path.join(top, "sub")
                p = self.new_file(self.rng.choice(SIZES[:5]), folder)
                rel = os.path.relpath(p, self.src)
                self.expect(rx, rel, p)
                names.append(rel)
            paths = [top]
        else:
            for _ in range(self.rng.randint(1, 3)):
                p = self.new_file(self.rng.choice(SIZES))
                self.expect(rx, os.path.basename(p), p)
                names.append(os.path.basename(p))
                paths.append(p)
        tx.queue(paths)
        self.settle(tx, self.rx[rx])
        missing = [n for n in names if not os.path.exists(os.path.join(self.rx[rx].lumi.inbox, n))]
        if missing:
            self.finding(f"{channel}: a send without a fault left out {missing[:3]}")
        self.mark_complete(rx, names)
        return rx

    def op_replace(self, channel):
        tx, rx, _ = self.channels[channel]
        done = [rel for (r, rel) in self.complete if r == rx and "/" not in rel]
        if not done:
            return self.op_send(channel)
        rel = self.rng.choice(done)
        p = os.path.join(self.src, rel)
        with open(p, "wb") as f:
            f.write(self.rng.randbytes(self.rng.choice(SIZES[:6])))
        self.expect(rx, rel, p)
        tx.queue([p])
        self.settle(tx, self.rx[rx])
        self.mark_complete(rx, [rel])
        return rx

    def start_big(self, channel):
        tx, rx, _ = self.channels[channel]
        p = self.cut_copy()
        self.expect(rx, os.path.basename(p), p)
        tx.queue([p])
        if not wait_for(lambda: self.partial(rx, os.path.basename(p)), 30, step=0.002):
            self.finding(f"{channel}: the large file never began")
        return tx, rx

    def op_cut(self, channel, how):
        tx, rx = self.start_big(channel)
        receiver = self.rx[rx]
        if how == "cancel-send":
            tx.tool("cancel-send")
        elif how == "cancel-receive":
            receiver.tool("cancel-receive")
        elif how == "kill-sender":
            tx.kill()
            tx.start()
        elif how == "kill-receiver":
            receiver.kill()
            self.settle(tx)
            receiver.start()  # removes the temporary file the killed one left
        elif how == "stop-receiver":
            os.kill(receiver.pid, signal.SIGSTOP)
            self.settle(tx)  # the sender gives up after its idle time-out
            os.kill(receiver.pid, signal.SIGCONT)
        self.settle(tx, receiver)
        return rx

    def op_obexftp(self, rx, cut):
        files = [self.new_file(self.rng.choice(SIZES[:6])) for _ in range(self.rng.randint(1, 2))]
        if cut:
            files = [self.cut_copy()]
        for p in files:
            self.expect(rx, os.path.basename(p), p)
        argv = ["obexftp", "-n", f"127.0.0.1:{self.port[rx]}", "-U", "none"]
        for p in files:
            argv += ["-p", os.path.basename(p)]
        proc = subprocess.Popen(argv, cwd=self.src, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        if cut:
            wait_for(lambda: self.partial(rx, os.path.basename(files[0])), 30, step=0.002)
            proc.kill()
        out = proc.communicate(timeout=120)[0].decode(errors="replace")
        self.settle(self.rx[rx])
        lines = out.replace("\r", "\n").splitlines()
        done = [os.path.basename(p) for p in files
                if any(line.startswith(f'Sending "{os.path.basename(p)}"') and "done" in line
                       for line in lines)]
        self.mark_complete(rx, done)
        return rx

    def op_controller(self):
        a = self.rx["A"]
        a.tool("attach")
        a.tool("get-options")
        a.tool("status", "server")
        a.tool("detach")
        left = [n for n in self.object_names if os.path.exists(shm_path(n))]
        if left:
            self.finding(f"shared objects left after a detach: {left[:3]}")
        return "A"

    def one(self):
        roll = self.rng.random()
        ch = self.rng.choice(sorted(self.channels))
        if roll < 0.34:
            kind, rx = "send", self.op_send(ch)
        elif roll < 0.40:
            kind, rx = "tree", self.op_send(ch, tree=True)
        elif roll < 0.46:
            kind, rx = "replace", self.op_replace(ch)
        elif roll < 0.56:
            kind, rx = "cancel-send", self.op_cut(ch, "cancel-send")
        elif roll < 0.62:
            kind, rx = "cancel-receive", self.op_cut(ch, "cancel-receive")
        elif roll < 0.70:
            kind, rx = "kill-sender", self.op_cut(ch, "kill-sender")
        elif roll < 0.76:
            ch = self.rng.choice(["tcp-B", "step-B", "srm-C", "tls-C"])
            kind, rx = "kill-receiver", self.op_cut(ch, "kill-receiver")
        elif roll < 0.82:
            kind, rx = "stop-receiver", self.op_cut(ch, "stop-receiver")
        elif roll < 0.90:
            kind, rx = "obexftp", self.op_obexftp(self.rng.choice("ABC"), cut=False)
        elif roll < 0.95:
            kind, rx = "obexftp-killed", self.op_obexftp(self.rng.choice("ABC"), cut=True)
        else:
            kind, rx = "controller", self.op_controller()
        if not kind.startswith("obexftp") and kind != "controller":
            kind += f" ({self.channels[ch][2]})"
        self.counts[kind] = self.counts.get(kind, 0) + 1
        self.check(rx, kind)
        self.sample()

    def run(self):
        for p in [*self.rx.values(), *(c[0] for c in self.channels.values())]:
            p.start()
        self.t0 = time.monotonic()
        end = self.t0 + self.args.minutes * 60
        ops = 0
        while time.monotonic() < end:
            self.one()
            ops += 1
            if ops % 25 == 0:
                _, rss, fds = self.samples[-1]
                print(f"{time.monotonic() - self.t0:7.0f} s  {ops} operations  A: {rss} KiB, "
                      f"{fds} descriptors  findings: {len(self.findings)}", flush=True)
        for p in [*self.rx.values(), *(c[0] for c in self.channels.values())]:
            p.lumi.stop()
        for rx in self.rx:
            self.check(rx, "the end")
        left = [n for n in self.object_names if os.path.exists(shm_path(n))]
        if left:
            self.finding(f"shared objects left after every program closed: {left[:5]}")
        return ops

    def report(self, ops):
        minutes = (self.samples[-1][0] if self.samples else 0) / 60
        print(f"\n{ops} operations in {minutes:.1f} min, {len(self.distinct)} files received "
              f"and {self.files_checked} checks of them (SHA-256), {len(self.findings)} findings")
        for kind in sorted(self.counts):
            print(f"  {self.counts[kind]:5d}  {kind}")
        starts = {p.name: p.starts for p in [*self.rx.values(), *(c[0] for c in
                                                                   self.channels.values())]}
        print("  starts:", ", ".join(f"{k} {v}" for k, v in starts.items()))
        print(f"  shared-object names seen: {len(self.object_names)}, left: "
              f"{sum(os.path.exists(shm_path(n)) for n in self.object_names)}")
        if self.samples:
            n = max(1, len(self.samples) // 10)
            first, last = self.samples[:n], self.samples[-n:]
            for label, i in (("resident KiB", 1), ("descriptors", 2)):
                vals = [s[i] for s in self.samples]
                print(f"  A {label}: first tenth median {sorted(x[i] for x in first)[len(first) // 2]}, "
                      f"last tenth median {sorted(x[i] for x in last)[len(last) // 2]}, "
                      f"min {min(vals)}, max {max(vals)}")


def shm_path(name):
    """Where a shared-memory block or a semaphore of that name lives."""
    base = name.lstrip("/")
    return os.path.join("/dev/shm", ("sem." + base) if "Event" in base else base)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default=os.path.join(os.path.dirname(__file__), "../build/bin"))
    ap.add_argument("--minutes", type=float, default=20)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    args = ap.parse_args()
    for tool in ("obexftp", "openssl"):
        if not shutil.which(tool):
            sys.exit(f"needs {tool}")
    soak = Soak(args)
    try:
        ops = soak.run()
        soak.report(ops)
    finally:
        for p in [*soak.rx.values(), *(c[0] for c in soak.channels.values())]:
            try:
                if p.lumi.proc:
                    os.kill(p.pid, signal.SIGCONT)
                p.lumi.stop()
            except (OSError, AttributeError):
                pass
        if not args.keep:
            shutil.rmtree(soak.work, ignore_errors=True)
    sys.exit(1 if soak.findings else 0)


if __name__ == "__main__":
    main()
