#!/usr/bin/env python3
"""Measures the program's downloads under Wine against the bundled server on
loopback, each figure beside a reference measured in the same run: a bare
WinINet loop of our own (the platform's limit) and curl natively."""
import argparse
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "wine"))

from harness import (FIXTURES, HOST, HTTPS_PRODUCT, PROGRAM_PATH, SIGNED_PRODUCT,  # noqa: E402
                     SYSTEM32, Machine, url)
from signing import expires, identity, published, published_file, sign  # noqa: E402

MiB = 1024 * 1024
# The signed build, beside the unsigned one in the same prefix.
SIGNED_PATH = r"C:\KestrionSigned\QVKestrionv4Setup.exe"
# The signed build for https://, beside it; it asks for the same manifest.
HTTPS_PATH = r"C:\KestrionHttps\QVKestrionv4Setup.exe"
LEGACY_MANIFEST = "/Kestrion/Kestrionv4vista.ini"
SIGNED_MANIFEST = "/Kestrion/Kestrionv4vista.signed.ini"


def signed_manifest(count, entries):
    """A signed manifest as the signed program asks for it."""
    return sign(("<UPDATE>%s%s<FILECOUNT>%d</FILECOUNT>%s</UPDATE>" % (
        identity(), expires(), count, entries)).encode())


def pattern_file(path, size):
    path.parent.mkdir(parents=True, exist_ok=True)
    block = os.urandom(MiB)
    with open(path, "wb") as f:
        for _ in range(size // MiB):
            f.write(block)
        f.write(block[:size % MiB])


def process_cpu(pid):
    fields = Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def first_request_time(entries, paths):
    """When the server first heard of a request for one of paths: a request
    in a TLS tunnel counts from its CONNECT, so that the handshake falls
    inside the span as the plain request's TCP connect does."""
    for i, r in enumerate(entries):
        if r["path"] in paths:
            if r.get("tunnel") is None:
                return r["time"]
            for before in reversed(entries[:i]):
                if before["method"] == "CONNECT" and before["target"] == r["tunnel"]:
                    return before["time"]
            raise RuntimeError("no CONNECT before the tunnelled request for %s" % r["path"])
    raise RuntimeError("no request for %s" % sorted(paths))


def wineserver_cpu():
    """CPU seconds used so far by the running wineserver, which carries
    every socket operation of a Wine process."""
    total = 0.0
    for proc in Path("/proc").iterdir():
        if not proc.name.isdigit():
            continue
        try:
            if (proc / "comm").read_text().strip() != "wineserver":
                continue
            fields = (proc / "stat").read_text().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except OSError:
            pass
    return total


class Bench:
    """Both the program and the bare loop are timed the same way: from the
    moment the server receives the first file request to the moment the
    last file stands complete under its final name."""

    def __init__(self, runs, tls=False):
        self.runs = runs
        # The debug switch stays off, as on a user's machine. With tls the
        # server also speaks TLS in CONNECT tunnels, with a certificate for
        # the program's host from a test authority the prefix trusts.
        self.m = Machine("bench", debug_switch=None, tls_names=[HOST] if tls else None)
        self.env = self.m.env()
        self.m.put_file(SIGNED_PATH, SIGNED_PRODUCT)
        if tls:
            self.m.put_file(HTTPS_PATH, HTTPS_PRODUCT)
        self.out_dir = r"C:\bench"
        self.m.host_path(self.out_dir).mkdir(parents=True, exist_ok=True)
        # One wineserver for the whole bench, started before anything is timed.
        self.keepalive = subprocess.Popen(["wineserver", "-p", "-f"], env=self.env,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        self.m.wine_started = True
        if tls:
            self.m._trust_ca()

    def close(self):
        self.m.close()
        self.keepalive.wait(30)
        shutil.rmtree(self.m.dir, ignore_errors=True)

    def clear(self):
        for folder in (SYSTEM32, self.out_dir):
            for path in self.m.host_path(folder).glob("*"):
                if (path.name.endswith("_new") or path.name.startswith("bareget-")
                        or re.fullmatch(r"~[0-9a-f]{4}", path.name)):
                    path.unlink()

    def timed(self, command, last_file, paths, when_done=None):
        """Runs command; returns (seconds from the first request for one of
        paths to last_file appearing, CPU seconds incl. wineserver, peak RSS).
        Nothing else runs in the prefix meanwhile: the box robot, which polls
        the program's windows, starts only once the files are in (when_done)."""
        self.m._stop_helpers()
        self.clear()
        asked = len(self.m.requests())
        server_before = wineserver_cpu()
        proc = subprocess.Popen(command, env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        target = self.m.host_path(last_file)
        done_at = None
        while True:
            if done_at is None and target.exists():
                done_at = time.time()
                if when_done:
                    when_done()
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            time.sleep(0.002)
        proc.returncode = os.waitstatus_to_exitcode(status)
        if done_at is None:
            raise RuntimeError("%s never appeared" % last_file)
        first = first_request_time(self.m.requests()[asked:], paths)
        cpu = usage.ru_utime + usage.ru_stime + wineserver_cpu() - server_before
        return done_at - first, cpu, usage.ru_maxrss * 1024

    def program_update(self, last_name, paths, program=PROGRAM_PATH, manifest=None):
        """The program's update; manifest, when given, is served first (its
        request falls outside the timed span)."""
        if manifest is not None:
            signed = program in (SIGNED_PATH, HTTPS_PATH, BASELINE_PATH)
            self.m.serve_manifest(manifest, SIGNED_MANIFEST if signed else LEGACY_MANIFEST)
        # The robot answers the upgrade notice at the end.
        return self.timed(["wine", program, "update"], SYSTEM32 + "\\" + last_name + "_new",
                          paths, when_done=lambda: self.m._start_helpers([]))

    def whole_update(self, manifest):
        """An update that fetches nothing: from the program's start to its end,
        with the robot answering the notice."""
        self.m.serve_manifest(manifest)
        self.m._start_helpers([])
        start = time.time()
        proc = subprocess.Popen(["wine", PROGRAM_PATH, "update"], env=self.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        return time.time() - start, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024

    def bare_loop(self, addresses, paths):
        # Into the System folder too: under Wine a file created in a large
        # folder costs a scan of it, so the folder has to be the same.
        return self.timed(["wine", str(FIXTURES / "bareget.exe"), self.out_dir + r"\result.json",
                           SYSTEM32] + addresses,
                          SYSTEM32 + "\\bareget-%d" % (len(addresses) - 1), paths)

    def curl(self, address):
        with tempfile.NamedTemporaryFile(dir=self.m.dir) as target:
            proc = subprocess.Popen(["curl", "-s", "-x", "http://127.0.0.1:%d" % self.m.server_port,
                                     "-o", target.name, "-w", "%{time_total}", address],
                                    stdout=subprocess.PIPE, text=True)
            out = proc.stdout.read()
            _, _, usage = os.wait4(proc.pid, 0)
            return float(out), usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024

    def interleaved(self, *measures):
        """Each measure run self.runs times, taking turns, so that a drift of
        the machine hits them all alike."""
        samples = [[] for _ in measures]
        for _ in range(self.runs):
            for i, (fn, args) in enumerate(measures):
                samples[i].append(fn(*args))
        return samples


def summary(samples, index, scale=1.0):
    values = [s[index] * scale for s in samples]
    return statistics.median(values), min(values), max(values)


def paired(numerator, denominator):
    """The median of the ratios of runs made back to back, in which the
    machine's drift cancels out."""
    return statistics.median(n[0] / d[0] for n, d in zip(numerator, denominator))


def paired_range(numerator, denominator):
    """paired() with the least and the greatest of those ratios."""
    ratios = [n[0] / d[0] for n, d in zip(numerator, denominator)]
    return statistics.median(ratios), min(ratios), max(ratios)


def fmt(stat, unit, digits=1):
    median, low, high = stat
    return "%.*f %s [%.*f-%.*f]" % (digits, median, unit, digits, low, digits, high)


SECTIONS = ("large", "drops", "small", "small-signed", "baseline", "https", "current", "swap",
            "memory", "packed", "native")
WINE_DLLS = Path("/usr/lib/i386-linux-gnu/wine/i386-windows")
TEST_KEY = ROOT / "tests" / "fixtures" / "keys" / "test-manifest-a.key.pem"
BASELINE_PATH = r"C:\KestrionBaseline\QVKestrionv4Setup.exe"


def staged_swap(bench, count, program):
    """The swap of count staged files at the next start: the program stages
    them, then the batch file it wrote is run by the command interpreter as
    Windows runs it, timed; the files are put back before each run."""
    m = bench.m
    system = m.host_path(SYSTEM32)
    names = ["s%03d.dll" % i for i in range(count)]
    old_bytes, new_bytes = os.urandom(64 * 1024), os.urandom(64 * 1024)
    entries = "".join("<FILE%d><NAME>%s</NAME><VERSION>9, 9, 9, 9</VERSION><URL>swap/%s</URL>"
                      "<DESTDIR>11</DESTDIR><EXCUTE>0</EXCUTE>%s</FILE%d>"
                      % (i, n, n, published(new_bytes), i) for i, n in enumerate(names))
    for n in names:
        (m.server_root / "Kestrion" / "swap").mkdir(parents=True, exist_ok=True)
        (m.server_root / "Kestrion" / "swap" / n).write_bytes(new_bytes)
    signed = program != PROGRAM_PATH
    manifest = (signed_manifest(count, entries) if signed
                else ("<UPDATE><FILECOUNT>%d</FILECOUNT>%s</UPDATE>" % (count, entries)).encode())
    m.serve_manifest(manifest, SIGNED_MANIFEST if signed else LEGACY_MANIFEST)
    for n in names:
        (system / n).write_bytes(old_bytes)
    # The robot answers the upgrade notice.
    m._start_helpers([])
    subprocess.run(["wine", program, "update"], env=bench.env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=600)
    m._stop_helpers()
    batch = (system / "QVKSv4Update.bat").read_bytes()
    times = []
    for _ in range(bench.runs):
        for n in names:
            for leftover in system.glob(n + "_old*"):
                leftover.unlink()
            (system / n).write_bytes(old_bytes)
            (system / (n + "_new")).write_bytes(new_bytes)
        (system / "QVKSv4Update.bat").write_bytes(batch)
        start = time.time()
        subprocess.run(["wine", "cmd", "/c", SYSTEM32 + r"\QVKSv4Update.bat"], env=bench.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
        times.append((time.time() - start,))
        if any((system / n).read_bytes() != new_bytes for n in names):
            raise RuntimeError("the swap left a file of the old release")
    for path in list(system.glob("s[0-9][0-9][0-9].dll*")):
        path.unlink()
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--large-mib", type=int, default=256)
    parser.add_argument("--huge-mib", type=int, default=1024)
    parser.add_argument("--packed-mib", type=int, default=100,
                        help="size of the release of Wine's own DLLs for the packed part")
    parser.add_argument("--rate", type=int, default=10000000,
                        help="bytes per second of the paced server in the packed part")
    parser.add_argument("--json", type=Path, default=ROOT / "build" / "bench" / "results.json")
    parser.add_argument("--only", nargs="+", choices=SECTIONS, default=list(SECTIONS),
                        help="measure only these parts")
    parser.add_argument("--baseline", type=Path,
                        help="another signed build of the program, paired with this one "
                             "on the 127-file update (what a change costs per file)")
    args = parser.parse_args()
    want = set(args.only)

    bench = Bench(args.runs, tls="https" in want)
    rows = []
    results = {}
    try:
        if "large" in want:
            large_section(bench, args, rows, results)
        if "drops" in want:
            drops_section(bench, args, rows, results)
        if "small" in want or "small-signed" in want or "baseline" in want:
            small_sections(bench, args, want, rows, results)
        if "https" in want:
            https_section(bench, args, rows, results)
        if "current" in want:
            current_section(bench, rows, results)
        if "swap" in want:
            program_swap = staged_swap(bench, 127, SIGNED_PATH)
            plain_swap = staged_swap(bench, 127, PROGRAM_PATH)
            g, p = summary(program_swap, 0), summary(plain_swap, 0)
            rows.append(("swap of 127 staged files at the next start (cmd)", fmt(g, "s", 3),
                         "plain batch of the program without a key " + fmt(p, "s", 3),
                         "%.3f (medians)" % (p[0] / g[0])))
            results["swap"] = {"guarded": program_swap, "plain": plain_swap}
        if "memory" in want:
            memory_section(bench, args, rows, results)
        if "packed" in want:
            packed_section(bench, args, rows, results)
    finally:
        bench.close()
    if "native" in want:
        native_section(args, rows, results)
    print_rows(args, rows, results)
    return 0


def large_section(bench, args, rows, results):
    m = bench.m
    # One large file.
    big_path = m.server_root / "Kestrion" / "big.dll"
    pattern_file(big_path, args.large_mib * MiB)
    entry = ("<FILE0><NAME>big.dll</NAME><VERSION>9, 9, 9, 9</VERSION><URL>big.dll</URL>"
             "<DESTDIR>11</DESTDIR><EXCUTE>0</EXCUTE>%s</FILE0>")
    plain = "<UPDATE><FILECOUNT>1</FILECOUNT>%s</UPDATE>" % (entry % "")
    signed = signed_manifest(1, entry % published_file(big_path))
    big = url("/Kestrion/big.dll")
    paths = {"/Kestrion/big.dll"}
    program, bare, curl, signed_program = bench.interleaved(
        (bench.program_update, ("big.dll", paths, PROGRAM_PATH, plain)),
        (bench.bare_loop, ([big], paths)),
        (bench.curl, (big,)),
        (bench.program_update, ("big.dll", paths, SIGNED_PATH, signed)))
    size = args.large_mib
    p, b, c = (summary(s, 0, 1.0) for s in (program, bare, curl))
    tput = [tuple(size / v for v in (st[0], st[2], st[1])) for st in (p, b, c)]
    rows.append(("%d MiB file, throughput" % size, fmt(tput[0], "MiB/s"),
                 "bare WinINet loop " + fmt(tput[1], "MiB/s"), "%.3f" % (tput[0][0] / tput[1][0])))
    rows.append(("", "", "curl (native) " + fmt(tput[2], "MiB/s"),
                 "%.3f" % (tput[0][0] / tput[2][0])))
    sp = summary(signed_program, 0, 1.0)
    stput = (size / sp[0], size / sp[2], size / sp[1])
    rows.append(("%d MiB file, signed program and manifest" % size, fmt(stput, "MiB/s"),
                 "unsigned program " + fmt(tput[0], "MiB/s"), "%.3f" % (stput[0] / tput[0][0])))
    cpu = [summary(s, 1, 1000.0 / size) for s in (program, bare, curl)]
    rows.append(("CPU per MiB (user+system, incl. wineserver)", fmt(cpu[0], "ms"),
                 "bare WinINet loop " + fmt(cpu[1], "ms"), "%.3f" % (cpu[0][0] / cpu[1][0])))
    rows.append(("", "", "curl (native) " + fmt(cpu[2], "ms"), "%.3f" % (cpu[0][0] / cpu[2][0])))
    results["large"] = {"program": program, "bare": bare, "curl": curl, "mib": size,
                        "signed": signed_program}



def server_written(bench):
    """Bytes the download server has written so far: bodies, heads, manifests
    (and its log lines, a few hundred bytes a request)."""
    for line in Path("/proc/%d/io" % bench.m.server.pid).read_text().splitlines():
        if line.startswith("wchar:"):
            return int(line.split()[1])
    raise RuntimeError("no wchar for the server")


def drops_section(bench, args, rows, results):
    """The signed program's update of one large file whose connection drops
    after every eighth of it: each try continues where the last broke, the
    run that spends its retries keeps the bytes for the next run."""
    m = bench.m
    name = "drop.dll"
    size = args.large_mib * MiB
    cut = size // 8
    path = m.server_root / "Kestrion" / name
    pattern_file(path, size)
    entry = ("<FILE0><NAME>%s</NAME><VERSION>9, 9, 9, 9</VERSION><URL>%s</URL>"
             "<DESTDIR>11</DESTDIR><EXCUTE>0</EXCUTE>%s</FILE0>" % (name, name, published_file(path)))
    m.serve_manifest(signed_manifest(1, entry), SIGNED_MANIFEST)
    staged = m.host_path(SYSTEM32 + "\\" + name + "_new")
    samples = []
    for _ in range(args.runs):
        bench.clear()
        m.write_rules({"/Kestrion/" + name: {"count": 7, "send_bytes": cut}})
        m._start_helpers([])  # answers the upgrade notice
        asked = len(m.requests())
        written = server_written(bench)
        start = time.time()
        runs = 0
        while not staged.exists() and runs < 4:
            subprocess.run(["wine", SIGNED_PATH, "update"], env=bench.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            runs += 1
        seconds = time.time() - start
        if not staged.exists() or staged.stat().st_size != size:
            raise RuntimeError("the dropped file never arrived whole")
        gets = [r for r in m.requests()[asked:] if r["path"] == "/Kestrion/" + name]
        samples.append(((server_written(bench) - written) / size, runs, len(gets), seconds))
        m._stop_helpers()
        staged.unlink()
    m.write_rules({})
    path.unlink()
    wire = summary(samples, 0)
    rows.append(("%d MiB file dropped every %d MiB: bytes on the wire / size" % (
        args.large_mib, cut // MiB), fmt(wire, "", 4),
        "%d runs of the program, %d GETs, %.0f s incl. retry waits (median)" % (
            statistics.median(s[1] for s in samples), statistics.median(s[2] for s in samples),
            statistics.median(s[3] for s in samples)), "limit 1.05"))
    results["drops"] = samples


def small_sections(bench, args, want, rows, results):
    m = bench.m
    # 127 small files, one session each.
    small = m.server_root / "Kestrion" / "small.bin"
    pattern_file(small, 64 * 1024)
    m.write_rules({"/Kestrion/": {"body_file": str(small)}})
    entries = "".join("<FILE%d><NAME>f%03d</NAME><DESTDIR>11</DESTDIR></FILE%d>" % (i, i, i)
                      for i in range(127))
    m.serve_manifest("<UPDATE><FILECOUNT>127</FILECOUNT>%s</UPDATE>" % entries)
    paths = {"/Kestrion/"}
    if "small" in want:
        program, bare = bench.interleaved(
            (bench.program_update, ("f126", paths)),
            (bench.bare_loop, ([url("/Kestrion/")] * 127, paths)))
        p, b = summary(program, 0), summary(bare, 0)
        rows.append(("127 files of 64 KiB, whole update", fmt(p, "s", 3),
                     "bare WinINet loop " + fmt(b, "s", 3),
                     "%.3f (median of pairs)" % paired(bare, program)))
        results["small"] = {"program": program, "bare": bare}

    # The same 127 files with the signed program on its own manifest,
    # each entry with its digest and size.
    data = small.read_bytes()
    def entries_of(count, statement):
        return "".join("<FILE%d><NAME>f%03d</NAME><DESTDIR>11</DESTDIR>%s</FILE%d>"
                       % (i, i, statement, i) for i in range(count))
    count = 127
    signed = signed_manifest(count, entries_of(count, published(data)))
    plain = "<UPDATE><FILECOUNT>%d</FILECOUNT>%s</UPDATE>" % (count, entries_of(count, ""))
    last = "f%03d" % (count - 1)
    if "small-signed" in want:
        program, signed_program = bench.interleaved(
            (bench.program_update, (last, paths, PROGRAM_PATH, plain)),
            (bench.program_update, (last, paths, SIGNED_PATH, signed)))
        p, sp = summary(program, 0), summary(signed_program, 0)
        rows.append(("%d files of 64 KiB, signed program and manifest (%d bytes)"
                     % (count, len(signed)), fmt(sp, "s", 3),
                     "unsigned program " + fmt(p, "s", 3),
                     "%.3f (median of pairs)" % paired(program, signed_program)))
        results["small_signed"] = {"program": program, "signed": signed_program, "files": count}
    if "baseline" in want and args.baseline:
        m.put_file(BASELINE_PATH, args.baseline)
        base, signed_program = bench.interleaved(
            (bench.program_update, (last, paths, BASELINE_PATH, signed)),
            (bench.program_update, (last, paths, SIGNED_PATH, signed)))
        b, sp = summary(base, 0), summary(signed_program, 0)
        per_file = statistics.median(n[0] - d[0] for n, d in zip(signed_program, base)) / count
        rows.append(("%d files of 64 KiB, signed program against the baseline build" % count,
                     fmt(sp, "s", 3), "baseline " + fmt(b, "s", 3),
                     "%.3f (median of pairs); %+.2f ms a file" % (
                         paired(base, signed_program), per_file * 1000)))
        results["baseline"] = {"baseline": base, "signed": signed_program, "files": count}
    m.write_rules({})



def https_section(bench, args, rows, results):
    """The signed program over https:// against the same program over
    http://, back to back, on one large file and on 127 small ones. Each
    file is a session of its own, so over TLS each costs a handshake (and
    the certificate's checks); the server's log says how long each
    handshake took and how long the request inside came after it."""
    m = bench.m
    server = m.server.pid

    def update(program, last, paths, manifest):
        since = len(m.requests())
        server_cpu = process_cpu(server)
        seconds, cpu, rss = bench.program_update(last, paths, program, manifest)
        server_cpu = process_cpu(server) - server_cpu
        entries = m.requests()[since:]
        gets = [r for r in entries if r["path"] in paths]
        tunnelled = [r for r in gets if r.get("tunnel") is not None]
        if len(tunnelled) != (len(gets) if program == HTTPS_PATH else 0):
            raise RuntimeError("%s: %d of %d file requests in a TLS tunnel"
                               % (program, len(tunnelled), len(gets)))
        # From each CONNECT to the end of the handshake, and from there to
        # the request through the tunnel: the client's checks of the
        # certificate and the request's head.
        handshakes, afterwards = 0.0, 0.0
        for i, r in enumerate(entries):
            if r["method"] == "CONNECT" and i + 1 < len(entries) and \
                    entries[i + 1]["path"] in paths:
                handshakes += r["tls_seconds"]
                afterwards += entries[i + 1]["time"] - r["time"] - r["tls_seconds"]
        return seconds, cpu, rss, server_cpu, len(gets), handshakes, afterwards

    def row(what, http, https, shown):
        # The ratio of times, http over https, is the ratio of throughputs.
        ratio = paired_range(http, https)
        rows.append((what + ", https:// against http://", shown(https), "http:// " + shown(http),
                     "%.3f [%.3f-%.3f] (median of pairs)" % ratio))
        rows.append(("", "%d TLS tunnels: handshakes %.3f s, then to the requests %.3f s"
                     % (https[0][4], statistics.median(r[5] for r in https),
                        statistics.median(r[6] for r in https)),
                     "server CPU %.2f s (https) / %.2f s (http)"
                     % (statistics.median(r[3] for r in https),
                        statistics.median(r[3] for r in http)),
                     "extra time %.3f s a run (median of pairs)"
                     % statistics.median(s[0] - p[0] for s, p in zip(https, http))))
        return ratio

    result = {}
    # (a) One large file.
    name = "tls.dll"
    big = m.server_root / "Kestrion" / name
    pattern_file(big, args.large_mib * MiB)
    manifest = signed_manifest(1, "<FILE0><NAME>%s</NAME><VERSION>9, 9, 9, 9</VERSION>"
                                  "<URL>%s</URL><DESTDIR>11</DESTDIR><EXCUTE>0</EXCUTE>%s</FILE0>"
                               % (name, name, published_file(big)))
    paths = {"/Kestrion/" + name}
    http, https = bench.interleaved((update, (SIGNED_PATH, name, paths, manifest)),
                                    (update, (HTTPS_PATH, name, paths, manifest)))
    size = args.large_mib
    result["large"] = {"mib": size, "http": http, "https": https,
                       "ratio": row("%d MiB file, throughput" % size, http, https,
                                    lambda runs: fmt(throughput(runs, size), "MiB/s"))}
    big.unlink()
    bench.clear()

    # (b) 127 files of 64 KiB, each with its digest and size.
    count = 127
    small = m.server_root / "Kestrion" / "tls-small.bin"
    pattern_file(small, 64 * 1024)
    m.write_rules({"/Kestrion/": {"body_file": str(small)}})
    manifest = signed_manifest(count, "".join(
        "<FILE%d><NAME>f%03d</NAME><DESTDIR>11</DESTDIR>%s</FILE%d>"
        % (i, i, published(small.read_bytes()), i) for i in range(count)))
    last = "f%03d" % (count - 1)
    paths = {"/Kestrion/"}
    http, https = bench.interleaved((update, (SIGNED_PATH, last, paths, manifest)),
                                    (update, (HTTPS_PATH, last, paths, manifest)))
    result["small"] = {"files": count, "http": http, "https": https,
                       "ratio": row("%d files of 64 KiB, update" % count, http, https,
                                    lambda runs: fmt(summary(runs, 0), "s", 3))}
    m.write_rules({})
    small.unlink()
    results["https"] = result


def throughput(samples, mib):
    # The slowest run is the least throughput.
    times = summary(samples, 0)
    return mib / times[0], mib / times[2], mib / times[1]


def current_section(bench, rows, results):
    m = bench.m
    # A current product of 30 files of 2 MiB: nothing to fetch. With
    # digests in the manifest the first run reads every file once; later
    # runs find them recorded.
    installed = {}
    for i in range(30):
        name = "cur%02d.dat" % i
        pattern_file(m.host_path(SYSTEM32) / name, 2 * MiB)
        installed[name] = (m.host_path(SYSTEM32) / name).read_bytes()
    def current(statements):
        entries = "".join(
            "<FILE%d><NAME>%s</NAME><VERSION>1, 0, 0, 0</VERSION><URL>%s</URL>"
            "<DESTDIR>11</DESTDIR><EXCUTE>0</EXCUTE>%s</FILE%d>"
            % (i, n, n, published(d) if statements else "", i)
            for i, (n, d) in enumerate(installed.items()))
        return "<UPDATE><FILECOUNT>30</FILECOUNT>%s</UPDATE>" % entries
    first = bench.whole_update(current(True))
    plain_runs, digest_runs = bench.interleaved((bench.whole_update, (current(False),)),
                                                (bench.whole_update, (current(True),)))
    rows.append(("30 current files of 2 MiB, digests, first run", "%.3f s" % first[0], "", ""))
    rows.append(("30 current files of 2 MiB, digests, later runs",
                 fmt(summary(digest_runs, 0), "s", 3),
                 "no digests " + fmt(summary(plain_runs, 0), "s", 3),
                 "%.3f (median of pairs)" % paired(digest_runs, plain_runs)))
    results["current"] = {"first": first, "plain": plain_runs, "digests": digest_runs}
    for name in installed:
        (m.host_path(SYSTEM32) / name).unlink()



def memory_section(bench, args, rows, results):
    m = bench.m
    # Peak memory, 1 MiB against 1 GiB.
    peaks = {}
    for mib in (1, args.huge_mib):
        pattern_file(m.server_root / "Kestrion" / "big.dll", mib * MiB)
        m.serve_manifest("<UPDATE><FILECOUNT>1</FILECOUNT><FILE0><NAME>big.dll</NAME>"
                         "<URL>big.dll</URL><DESTDIR>11</DESTDIR></FILE0></UPDATE>")
        peaks[mib] = [bench.program_update("big.dll", {"/Kestrion/big.dll"})[2]
                      for _ in range(3)]
    low, high = statistics.median(peaks[1]), statistics.median(peaks[args.huge_mib])
    rows.append(("peak RSS, 1 MiB / %d MiB" % args.huge_mib,
                 "%.1f MiB / %.1f MiB" % (low / MiB, high / MiB),
                 "difference %.2f MiB (must stay under 1 MiB)" % ((high - low) / MiB),
                 "%.4f" % (high / low)))
    results["memory"] = peaks


def packed_section(bench, args, rows, results):
    """A release of real PE files (the Wine packages' i386 DLLs, taken in
    name order from 1 MiB up to --packed-mib), written by the tool with its
    packed copies; the same release signed without PACKED is the reference.
    Both stage every file; timed from the first file request to the last
    file in place, paced at --rate and unpaced."""
    m = bench.m
    release = m.dir / "packed-release"
    chosen, total = [], 0
    for dll in sorted(WINE_DLLS.glob("*.dll")):
        size = dll.stat().st_size
        if MiB <= size <= 8 * MiB and total < args.packed_mib * MiB:
            chosen.append(dll)
            total += size
    names = ["qvb%02d.dll" % i for i in range(len(chosen))]
    for name, dll in zip(names, chosen):
        (release / "data").mkdir(parents=True, exist_ok=True)
        shutil.copyfile(dll, release / "data" / name)
    listing = m.dir / "packed.csv"
    listing.write_text("NAME,URL,DESTDIR,EXCUTE,VERSION\n" +
                       "".join("%s,data/%s,11,0,0\n" % (n, n) for n in names))
    tree = m.server_root / "Kestrion"
    subprocess.run([str(ROOT / "scripts" / "publish"), "tree", "--root", str(release), "--list",
                    str(listing), "--out", str(tree), "--key", str(TEST_KEY), "--signed-only",
                    "--no-runtime", "--allow-same-version"], check=True, stdout=subprocess.DEVNULL)
    packed = (tree / "Kestrionv4vista.signed.ini").read_bytes()
    # The same rows, ISSUED and key without PACKED: an equal ISSUED is taken again.
    body = packed[:packed.index(b"<SIGNATURE>")]
    plain = sign(re.sub(rb"<PACKED>.*?</PACKED>", b"", body))
    paths = {}
    for rel in tree.rglob("*"):
        if rel.is_file() and "/files/" in rel.as_posix():
            paths["/Kestrion/" + rel.relative_to(tree).as_posix()] = rel.stat().st_size
    last = names[-1]

    def wire(since):
        return sum(paths.get(r["path"], 0) for r in m.requests()[since:])

    def update(manifest, rate):
        m.write_rules({p: {"rate": rate} for p in paths} if rate else {})
        since = len(m.requests())
        seconds, cpu, rss = bench.program_update(last, set(paths), SIGNED_PATH, manifest)
        return seconds, cpu, rss, wire(since)

    result = {"files": len(names), "bytes": total}
    for label, rate in (("paced %.0f MB/s" % (args.rate / 1e6), args.rate), ("unpaced", 0)):
        gz, flat = bench.interleaved((update, (packed, rate)), (update, (plain, rate)))
        g, f = summary(gz, 0), summary(flat, 0)
        rows.append(("%d DLLs, %.1f MiB, %s: update" % (len(names), total / MiB, label),
                     fmt(g, "s", 2), "without PACKED " + fmt(f, "s", 2),
                     "%.3f (median of pairs)" % paired(gz, flat)))
        rows.append(("", "bytes on the wire %.1f MiB" % (gz[0][3] / MiB),
                     "without PACKED %.1f MiB" % (flat[0][3] / MiB),
                     "%.3f" % (gz[0][3] / flat[0][3])))
        rows.append(("", "peak RSS %.1f MiB" % (summary(gz, 2)[0] / MiB),
                     "without PACKED %.1f MiB" % (summary(flat, 2)[0] / MiB),
                     "%.3f" % (summary(gz, 2)[0] / summary(flat, 2)[0])))
        result[label] = {"packed": gz, "plain": flat}
    m.write_rules({})
    results["packed"] = result


def native_section(args, rows, results):
    native = subprocess.run([str(ROOT / "build" / "bench" / "tests" / "bench" / "bench_manifest"),
                             "--benchmark_format=json", "--benchmark_repetitions=%d" % args.runs],
                            capture_output=True, text=True, check=True)
    marks = json.loads(native.stdout)["benchmarks"]
    for name in ("BM_ReadManifestReply", "BM_GetTagValueLastEntry"):
        times = [b["real_time"] for b in marks if b["name"] == name and b.get("run_type") == "iteration"]
        unit = next(b["time_unit"] for b in marks if b["name"] == name)
        rows.append(("native: %s, 127 entries" % name, fmt(summary([(t,) for t in times], 0), unit, 0),
                     "", ""))
    results["native"] = marks


def print_rows(args, rows, results):
    width = [max(len(r[i]) for r in rows) for i in range(4)]
    header = ("measurement", "program (median [min-max])", "reference, same run", "ratio")
    width = [max(w, len(h)) for w, h in zip(width, header)]
    line = "  ".join("%-*s" % (w, h) for w, h in zip(width, header))
    print(line)
    print("-" * len(line))
    for r in rows:
        print("  ".join("%-*s" % (w, c) for w, c in zip(width, r)))
    print("\n%d runs each; machine: %s, %d cores, %s; %s" % (
        args.runs, platform.processor() or platform.machine(), os.cpu_count(),
        platform.platform(), subprocess.run(["wine", "--version"], capture_output=True,
                                            text=True).stdout.strip()))
    args.json.parent.mkdir(parents=True, exist_ok=True)
    args.json.write_text(json.dumps({"rows": rows, "results": results}, indent=1, default=str))


if __name__ == "__main__":
    sys.exit(main())
