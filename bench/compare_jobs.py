#!/usr/bin/python3
"""Whole-job comparison: our exports beside their peers and floors.

Every job runs as its own process (our exports through the small
corvane_job driver, so no interpreter start-up is counted), interleaved with
its peers and floors, several repetitions, medians. Prints a table of
ratios per job and writes it with the machine's description into
bench/RESULTS.md (between the markers below; the rest of the file is kept).

  /usr/bin/python3 bench/compare_jobs.py [--reps 5] [--jobs pair,shift,noise,merge3]
                                         [--build build-bench] [--tmpdir DIR] [--quick]
                                         [--against OLD_BUILD] [--pin CPU] [--warm]

With --against, our jobs alone, on 1 thread and on all cores, from this build and from another
Release build with the bench tools (an older commit, built the same way), interleaved: the table
of the two builds' medians goes into its own section of RESULTS.md. With --pin, every run on one
thread is pinned to that CPU (taskset), which steadies it on a shared machine. With --warm, each
timed run comes right after an untimed run of the same command, so that it meets the memory and
the file system as that command leaves them: on a VM that hands freed memory back to its host,
a short all-core job otherwise takes up to 4 times as long after a different one.

Jobs:
  pair    genSignalsWithDtDf, 4 Msps, 4194 ms, dt 1.23456e-4 s, df 120 Hz, 10 dB
  shift   genSignalWithDtDf on a 2^24-sample file (4 Msps, same dt and df)
  noise   genNoizes of 2^24 samples, sigma 1000
  merge3  mergeSignalsEx: three 1 Msps inputs of 4 s into 4 Msps
"""
import argparse
import datetime
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
BEGIN = "<!-- compare_jobs:begin -->"
END = "<!-- compare_jobs:end -->"
BUILDS_BEGIN = "<!-- compare_builds:begin -->"
BUILDS_END = "<!-- compare_builds:end -->"
PY = "/usr/bin/python3"
PIN = None  # the CPU single-thread runs are pinned to, if any
WARM = False  # each timed run right after an untimed one of the same command
# A process forked from this interpreter keeps the interpreter's resident
# size as its peak even after exec. GNU time, itself small, forks the job
# and reports the job's own peak.
TIME = "/usr/bin/time" if os.path.exists("/usr/bin/time") else None


def launch(cmd, env, rss_file, **kw):
    """Runs cmd; returns (exit code, wall s, CPU s, peak RSS MiB)."""
    full = [TIME, "-f", "%M", "-o", rss_file, *cmd] if TIME else cmd
    start = time.perf_counter()
    proc = subprocess.Popen(full, env=env, **kw)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    rss = usage.ru_maxrss / 1024.0
    if TIME:
        try:
            rss = float(Path(rss_file).read_text().split()[-1]) / 1024.0
        except (OSError, ValueError, IndexError):
            pass
    return os.waitstatus_to_exitcode(status), wall, usage.ru_utime + usage.ru_stime, rss
NUMPY_JOBS = str(REPO / "bench" / "peers" / "numpy_jobs.py")

RATE = 4_000_000
DT, DF, SNR = "1.23456e-4", "120", "10"
SEED = "12345"


def sh(cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


def ensure_liquid():
    """liquid-dsp is only needed here: installed on demand, not by setup.sh."""
    if Path("/usr/include/liquid/liquid.h").exists():
        return True
    if os.geteuid() != 0 or shutil.which("apt-get") is None:
        print("liquid-dsp missing and not root: the liquid peer is skipped", file=sys.stderr)
        return False
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    res = subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", "libliquid-dev"],
                         env=env, stdout=subprocess.DEVNULL)
    return res.returncode == 0


def ensure_build(build):
    """Release build of the library and the bench tools (no checked build)."""
    sh(["cmake", "-S", str(REPO), "-B", str(build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
        "-DCORVANE_BUILD_BENCH=ON", "-DCORVANE_BUILD_TESTS=OFF", "-DCORVANE_BUILD_CLI=OFF",
        "-DCORVANE_CHECKED=OFF"], stdout=subprocess.DEVNULL)
    sh(["ninja", "-C", str(build)], stdout=subprocess.DEVNULL)


class Variant:
    """One command of a job: ours, a peer or a floor (floors on one thread,
    as the targets compare them with our single-thread runs)."""

    def __init__(self, name, role, make_cmd, outputs, env=None):
        self.name, self.role, self.make_cmd, self.outputs = name, role, make_cmd, outputs
        self.env = env or ({"CORVANE_THREADS": "1"} if role == "floor" else {})
        self.wall, self.cpu, self.rss = [], [], []

    def run(self, tmp, run_id):
        paths = [str(tmp / f"{run_id}_{o}.iq") for o in self.outputs]
        env = dict(os.environ)
        env.pop("CORVANE_THREADS", None)
        env.update(self.env)
        cmd = self.make_cmd(paths)
        if PIN is not None and env.get("CORVANE_THREADS") == "1":
            cmd = ["taskset", "-c", PIN, *cmd]
        def once():
            result = launch(cmd, env, str(tmp / "rss"), stdout=subprocess.DEVNULL)
            for p in paths:
                if os.path.exists(p):
                    os.unlink(p)
            return result

        if WARM:
            # Untimed, just before: the timed run then meets the memory and
            # the file system as its own command leaves them, whatever ran
            # before (see run_order).
            once()
        code, wall, cpu, rss = once()
        if code != 0:
            raise RuntimeError(f"{self.name}: exit {code}: {' '.join(self.make_cmd(paths))}")
        self.wall.append(wall)
        self.cpu.append(cpu)
        self.rss.append(rss)

    def median(self):
        return statistics.median(self.wall)


class Job:
    def __init__(self, name, title, samples, variants, buffers_mib):
        self.name, self.title, self.samples, self.variants = name, title, samples, variants
        self.buffers_mib = buffers_mib  # what the algorithm itself needs on one thread

    def get(self, name):
        return next((v for v in self.variants if v.name == name), None)


def ours(name, cmd, threads, outputs):
    env = {"CORVANE_THREADS": str(threads)} if threads else {}
    return Variant(name, "ours", cmd, outputs, env)


def build_jobs(tools, inputs, scale, have_liquid, cores):
    job = str(tools / "corvane_job")
    floor = str(tools / "corvane_floor")
    jobs = {}

    ms = str(4194 // scale)
    symbols = (RATE // 4) * int(ms) // 1000
    samples = 4 * symbols
    order = (samples - 1).bit_length()
    order = 18 if order > 22 else order
    pair_args = [str(RATE), ms, DT, DF, SNR, SNR]
    v = [ours("corvane 1 thread", lambda p: [job, "pair", *p, *pair_args, SEED], 1, "ab"),
         ours(f"corvane {cores} threads", lambda p: [job, "pair", *p, *pair_args, SEED], 0, "ab"),
         Variant("numpy", "peer", lambda p: [PY, NUMPY_JOBS, "pair", *p, *pair_args, SEED], "ab")]
    if have_liquid and (tools / "peer_liquid_pair").exists():
        v.append(Variant("liquid-dsp", "peer",
                         lambda p: [str(tools / "peer_liquid_pair"), *p, *pair_args, SEED], "ab"))
    v += [Variant("floor: transforms + writing", "floor",
                  lambda p: [floor, "pair", *p, str(samples), str(order)], "ab"),
          Variant("floor: transforms + writing + noise outputs", "floor",
                  lambda p: [floor, "pair", *p, str(samples), str(order), "rng"], "ab"),
          Variant("floor: writing the bytes", "write",
                  lambda p: [floor, "write", str(4 * samples), *p], "ab")]
    block = 1 << order
    # symbols (4 bytes), impulses (16) per symbol; filter output, stage output,
    # the ramp's rotors (16 each), records (4) and the transform's plan (16)
    # per sample
    pair_buffers = (20 * block // 4 + (16 * 4 + 4) * block) / 2**20
    jobs["pair"] = Job("pair", f"genSignalsWithDtDf: 4 Msps, {ms} ms, dt {DT} s, df {DF} Hz, {SNR} dB "
                       f"({samples} samples per file, blocks of 2^{order})", samples, v, pair_buffers)

    shift_in = inputs["shift"]
    shift_samples = os.path.getsize(shift_in) // 4
    v = [ours("corvane 1 thread", lambda p: [job, "shift", shift_in, *p, str(RATE), DT, DF], 1, "o"),
         ours(f"corvane {cores} threads", lambda p: [job, "shift", shift_in, *p, str(RATE), DT, DF], 0, "o"),
         Variant("numpy", "peer", lambda p: [PY, NUMPY_JOBS, "shift", shift_in, *p, str(RATE), DT, DF], "o"),
         Variant("floor: transforms + reading + writing", "floor",
                 lambda p: [floor, "shift", shift_in, *p], "o"),
         Variant("floor: writing the bytes", "write",
                 lambda p: [floor, "write", str(4 * shift_samples), *p], "o")]
    # records (4 bytes), work (16) and, past one block, the ramp's rotors (16)
    # per sample of a block of 2^22
    shift_buffers = (4 + 16 + (16 if shift_samples > 1 << 22 else 0)) * 4.0
    jobs["shift"] = Job("shift", f"genSignalWithDtDf on a {shift_samples}-sample file, 4 Msps, dt {DT} s, "
                        f"df {DF} Hz (blocks of 2^22)", shift_samples, v, shift_buffers)

    noise_rate, noise_ms = 4_194_304, str(4000 // scale)
    noise_samples = noise_rate * int(noise_ms) // 1000
    noise_args = [str(noise_rate), noise_ms, "1000"]
    v = [ours("corvane 1 thread", lambda p: [job, "noise", *p, *noise_args, SEED], 1, "o"),
         ours(f"corvane {cores} threads", lambda p: [job, "noise", *p, *noise_args, SEED], 0, "o"),
         Variant("numpy", "peer", lambda p: [PY, NUMPY_JOBS, "noise", *p, *noise_args, SEED], "o"),
         Variant("std::mt19937 + polar", "peer",
                 lambda p: [str(tools / "peer_std_noise"), *p, *noise_args, SEED], "o"),
         Variant("floor: generator outputs + writing", "floor",
                 lambda p: [floor, "noise", *p, str(noise_samples)], "o"),
         Variant("floor: writing the bytes", "write",
                 lambda p: [floor, "write", str(4 * noise_samples), *p], "o")]
    jobs["noise"] = Job("noise", f"genNoizes: {noise_samples} samples, sigma 1000", noise_samples, v, 4.0)

    if "merge3" in inputs:
        m_in = inputs["merge3"]
        m_args = ["1000000", m_in[0], "-1500000", m_in[1], "0", m_in[2], "1500000", "4000000"]
        m_samples = 4 * (os.path.getsize(m_in[0]) // 4)
        v = [ours("corvane 1 thread", lambda p: [job, "merge3", *m_args, *p], 1, "o"),
             ours(f"corvane {cores} threads", lambda p: [job, "merge3", *m_args, *p], 0, "o"),
             Variant("numpy", "peer", lambda p: [PY, NUMPY_JOBS, "merge3", *m_args, *p], "o"),
             Variant("floor: transforms + reading + writing", "floor",
                     lambda p: [floor, "merge3", *m_in, *p, "4"], "o"),
             Variant("floor: writing the bytes", "write",
                     lambda p: [floor, "write", str(4 * m_samples), *p], "o")]
        # raw N x 4, band spectrum N x 16, staging W x 4, wide spectrum W x 16
        n, w = 1 << 21, 1 << 23
        merge_buffers = (4 * n + 16 * n + 4 * w + 16 * w) / 2**20
        jobs["merge3"] = Job("merge3", "mergeSignalsEx: three 1 Msps inputs of "
                             f"{os.path.getsize(m_in[0]) // 4} samples into 4 Msps "
                             f"({m_samples} output samples)", m_samples, v, merge_buffers)
    return jobs


def make_inputs(tools, tmp, scale, want_merge):
    job = str(tools / "corvane_job")
    inputs = {}
    # 2^24 samples: 16777216 samples per second for one second.
    shift_in = str(tmp / "shift_input.iq")
    sh([job, "noise", shift_in, str((1 << 24) // scale), "1000", "1000", "1"])
    inputs["shift"] = shift_in
    if want_merge:
        paths = []
        for b in range(3):
            p = str(tmp / f"merge_input{b + 1}.iq")
            sh([job, "noise", p, "1000000", str(4000 // scale), "1000", str(b + 2)])
            paths.append(p)
        inputs["merge3"] = paths
    return inputs


def baseline_rss(tools, tmp):
    """Peak RSS of the driver doing nothing: the libraries' share, not a buffer."""
    return launch([str(tools / "corvane_job")], dict(os.environ), str(tmp / "rss"), stderr=subprocess.DEVNULL)[3]


def merge_available(tools):
    res = subprocess.run([str(tools / "corvane_job"), "merge3"], stderr=subprocess.PIPE, text=True)
    return "merge3" in res.stderr  # the usage lists the jobs the build can run


def fmt_ratio(x):
    return f"{x:.2f}x"


def report(jobs, cores, base_rss):
    lines = []
    summary = []
    for job in jobs:
        base = job.get("corvane 1 thread")
        allc = next(v for v in job.variants if v.role == "ours" and v is not base)
        t1 = base.median()
        lines.append(f"### {job.name}: {job.title}\n")
        lines.append("| variant | median wall ms | ns per sample | CPU ms | peak RSS MiB | ratio |")
        lines.append("|---|---:|---:|---:|---:|---|")
        for v in job.variants:
            m = v.median()
            if v is base:
                ratio = "reference"
            elif v.role == "ours":
                ratio = f"{fmt_ratio(t1 / m)} faster than 1 thread"
            elif v.role == "peer":
                ratio = f"ours {fmt_ratio(m / t1)} faster"
            elif v.role == "write":
                ratio = f"{cores} threads at {fmt_ratio(allc.median() / m)} of it"
            else:
                ratio = f"ours at {fmt_ratio(t1 / m)} of it"
            lines.append(f"| {v.name} | {1e3 * m:.1f} | {1e9 * m / job.samples:.2f} | "
                         f"{1e3 * statistics.median(v.cpu):.1f} | {max(v.rss):.1f} | {ratio} |")
        lines.append("")
        lines.append(f"Buffers the algorithm needs on one thread: {job.buffers_mib:.1f} MiB; "
                     f"peak RSS less the {base_rss:.1f} MiB of a driver that does nothing: "
                     f"{max(base.rss) - base_rss:.1f} MiB on one thread, "
                     f"{max(allc.rss) - base_rss:.1f} MiB on {cores} threads.\n")
        summary += targets(job, base, allc, cores, base_rss)
    head = ["| target | measured | goal | met |", "|---|---:|---:|---|"]
    body = [f"| {t} | {fmt_ratio(m)} | {g} | {'yes' if ok else 'no'} |" for t, m, g, ok in summary]
    return lines, head + body


def targets(job, base, allc, cores, base_rss):
    t1, ta = base.median(), allc.median()
    out = []

    def peer(name):
        v = job.get(name)
        return v.median() if v else None

    def floors():
        return [v for v in job.variants if v.role == "floor"]

    if job.name == "pair":
        for name, goal in (("liquid-dsp", 4.0), ("numpy", 5.0)):
            if peer(name):
                out.append((f"pair, 1 thread vs {name}", peer(name) / t1, f">= {goal:.0f}x", peer(name) / t1 >= goal))
        f = job.get("floor: transforms + writing + noise outputs")
        out.append(("pair, 1 thread / floor", t1 / f.median(), "<= 1.5x", t1 / f.median() <= 1.5))
        out.append((f"pair, {cores} threads speed-up", t1 / ta, ">= 5x", t1 / ta >= 5))
        w = job.get("floor: writing the bytes").median()
        out.append((f"pair, {cores} threads / writing", ta / w, "<= 3x", ta / w <= 3))
    elif job.name in ("shift", "merge3"):
        f = floors()[0].median()
        out.append((f"{job.name}, 1 thread / transform floor", t1 / f, "<= 1.3x", t1 / f <= 1.3))
        out.append((f"{job.name}, {cores} threads speed-up", t1 / ta, ">= 4x", t1 / ta >= 4))
    elif job.name == "noise":
        p = peer("std::mt19937 + polar")
        out.append(("noise, 1 thread vs std::mt19937 + polar", p / t1, ">= 4x", p / t1 >= 4))
    mem = (max(base.rss) - base_rss) / job.buffers_mib
    out.append((f"{job.name}, peak RSS / buffers (1 thread)", mem, "<= 1.2x", mem <= 1.2))
    return out


def machine():
    model = "unknown"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    commit = subprocess.run(["git", "-C", str(REPO), "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    return model, commit


def write_results(text, begin=BEGIN, end=END):
    path = REPO / "bench" / "RESULTS.md"
    old = path.read_text() if path.exists() else ""
    block = f"{begin}\n{text}\n{end}"
    if begin in old and end in old:
        new = old[:old.index(begin)] + block + old[old.index(end) + len(end):]
    else:
        new = "# Benchmark results\n\n" + block + "\n" + old
    path.write_text(new)
    return path


def run_order(variants, rep):
    """The variants of one repetition in a shuffled order, the same for the
    same repetition. A rotation keeps each variant behind the same one every
    time, and a run is slowed by what ran just before it (a 15-thread run
    after a one-thread run that wrote 64 MB took up to 4 times as long on
    this machine): with a fixed order one build always paid for that."""
    order = list(variants)
    random.Random(rep).shuffle(order)
    return order


def against(jobs, old_jobs):
    """Our variants of both builds, paired by name: (job, [(name, new, old)])."""
    paired = []
    for job in jobs:
        old = {v.name: v for v in old_jobs[job.name].variants if v.role == "ours"}
        pairs = []
        for v in job.variants:
            if v.role == "ours":
                o = old[v.name]
                o.name = f"{v.name} (old build)"
                pairs.append((v.name, v, o))
        paired.append((job, pairs))
    return paired


def report_against(paired, reps, old_commit, load_before, load_after, cores):
    model, commit = machine()
    lines = ["## This build against an older one", "",
             f"Machine: {model}, {cores} cores; load average {load_before:.1f} before and {load_after:.1f} "
             f"after (other work shares the machine); this build at commit {commit}, the other at "
             f"{old_commit}; {datetime.date.today().isoformat()}; median of {reps} interleaved runs, each "
             "its own process (bench/corvane_job, the C exports, seeded)"
             + (f", one-thread runs pinned to CPU {PIN}" if PIN is not None else "")
             + (", each timed run right after an untimed run of the same command" if WARM else "")
             + ". Ratio: this build's median over the older one's (below 1: faster).", "",
             "| job | threads | older build ms | this build ms | ratio | spread of this build (min-max ms) "
             "| CPU ms, older / this |",
             "|---|---|---:|---:|---:|---|---|"]
    for job, pairs in paired:
        for name, new, old in pairs:
            lines.append(f"| {job.name} | {name.replace('corvane ', '')} | {1e3 * old.median():.1f} | "
                         f"{1e3 * new.median():.1f} | {new.median() / old.median():.3f} | "
                         f"{1e3 * min(new.wall):.1f}-{1e3 * max(new.wall):.1f} | "
                         f"{1e3 * statistics.median(old.cpu):.0f} / {1e3 * statistics.median(new.cpu):.0f} |")
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--jobs", default="pair,shift,noise,merge3")
    ap.add_argument("--build", default=str(REPO / "build-bench"))
    ap.add_argument("--tmpdir", default=None, help="where the files go (default: inside the build folder)")
    ap.add_argument("--quick", action="store_true", help="jobs an eighth as long, for a smoke run")
    ap.add_argument("--no-build", action="store_true")
    ap.add_argument("--no-write", action="store_true", help="print only, leave RESULTS.md alone")
    ap.add_argument("--against", default=None, help="another Release build with the bench tools")
    ap.add_argument("--against-commit", default="?", help="the commit that build was made from")
    ap.add_argument("--pin", default=None, help="a CPU for the one-thread runs (taskset -c)")
    ap.add_argument("--warm", action="store_true",
                    help="each timed run right after an untimed run of the same command")
    args = ap.parse_args()
    global PIN, WARM
    PIN, WARM = args.pin, args.warm

    have_liquid = ensure_liquid()
    build = Path(args.build)
    if not args.no_build:
        ensure_build(build)
    tools = build / "bench"
    cores = os.cpu_count() or 1
    scale = 8 if args.quick else 1
    wanted = args.jobs.split(",")
    want_merge = "merge3" in wanted and merge_available(tools)
    if "merge3" in wanted and not want_merge:
        print("mergeSignalsEx is not built yet: merge3 skipped", file=sys.stderr)

    load_before = os.getloadavg()[0]
    tmp_parent = Path(args.tmpdir) if args.tmpdir else build
    tmp = Path(tempfile.mkdtemp(prefix="jobs-", dir=tmp_parent))
    try:
        free = shutil.disk_usage(tmp).free
        if free < 2 << 30:
            sys.exit(f"{tmp}: only {free >> 20} MiB free; pass --tmpdir on a larger disk")
        inputs = make_inputs(tools, tmp, scale, want_merge)
        jobs = [j for n, j in build_jobs(tools, inputs, scale, have_liquid, cores).items() if n in wanted]
        if args.against:
            old_jobs = build_jobs(Path(args.against) / "bench", inputs, scale, have_liquid, cores)
            paired = against(jobs, old_jobs)
            for job, pairs in paired:
                variants = [v for _, new, old in pairs for v in (new, old)]
                for rep in range(args.reps):
                    for v in run_order(variants, rep):
                        v.run(tmp, f"{job.name}{rep}")
                    print(f"{job.name}: repetition {rep + 1}/{args.reps} done", file=sys.stderr)
            text = report_against(paired, args.reps, args.against_commit, load_before, os.getloadavg()[0], cores)
            print(text)
            if not args.no_write:
                print(f"written to {write_results(text, BUILDS_BEGIN, BUILDS_END)}", file=sys.stderr)
            return
        for job in jobs:
            for rep in range(args.reps):
                for v in run_order(job.variants, rep):
                    v.run(tmp, f"{job.name}{rep}")
                print(f"{job.name}: repetition {rep + 1}/{args.reps} done", file=sys.stderr)
        base_rss = baseline_rss(tools, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    load_after = os.getloadavg()[0]
    model, commit = machine()
    tables, summary = report(jobs, cores, base_rss)
    text = "\n".join([
        "## Latest whole-job comparison", "",
        f"Machine: {model}, {cores} cores, {platform.system()} {platform.release()}; "
        f"load average {load_before:.1f} before and {load_after:.1f} after (other work shares the machine); "
        f"FFTW wisdom {'from ' + os.environ['CORVANE_FFTW_WISDOM'] if os.environ.get('CORVANE_FFTW_WISDOM') else 'none'}; "
        f"commit {commit}; {datetime.date.today().isoformat()}; median of {args.reps} interleaved runs"
        f"{' (quick: jobs an eighth as long)' if args.quick else ''}. Each variant is its own process; "
        "ours run through bench/corvane_job (the C exports, seeded). ns per sample: wall time per "
        "sample of each output file. Ratios for peers: their time over ours on 1 thread; for floors: "
        "our 1-thread time over theirs.", "",
        "### Targets", "", *summary, "", *tables])
    print(text)
    if not args.no_write:
        print(f"written to {write_results(text)}", file=sys.stderr)


if __name__ == "__main__":
    main()
