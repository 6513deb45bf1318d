"""A one-node Slurm cluster in a folder of its own: its slurm.conf, state and
spool folders, munge key and socket, and the three daemons (munged, slurmctld,
slurmd), started and stopped by their process ids. Nothing of the system's own
Slurm or munge configuration is read or touched."""
import getpass
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import time

DAEMONS = ("munged", "slurmctld", "slurmd")
CLIENTS = ("sbatch", "squeue", "scancel", "sinfo")


def missing():
    """The programs this needs that are not installed (scripts/setup.sh installs them)."""
    found = {p: shutil.which(p) or shutil.which(p, path="/usr/sbin:/sbin") for p in DAEMONS + CLIENTS}
    return [p for p, where in found.items() if not where]


def _program(name):
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")


def _free_ports(n):
    socks = [socket.socket() for _ in range(n)]
    for s in socks:
        s.bind(("127.0.0.1", 0))
    ports = [s.getsockname()[1] for s in socks]
    for s in socks:
        s.close()
    return ports


class Cluster:
    def __init__(self, folder, cpus=4):
        self.dir = pathlib.Path(folder)
        self.cpus = cpus
        self.procs = {}
        self.node = socket.gethostname().split(".")[0]
        self.env = {**os.environ, "SLURM_CONF": str(self.dir / "slurm.conf")}
        for k in list(self.env):
            if k.startswith("SLURM_") and k != "SLURM_CONF":
                del self.env[k]

    def _write_config(self):
        d = self.dir
        for sub in ("munge", "state", "spool", "log"):
            (d / sub).mkdir(parents=True, exist_ok=True)
        os.chmod(d / "munge", 0o755)  # munged wants its socket reachable
        key = d / "munge" / "munge.key"
        key.write_bytes(os.urandom(1024))
        os.chmod(key, 0o400)
        user = getpass.getuser()
        ctld, slurmd = _free_ports(2)
        (d / "slurm.conf").write_text(f"""\
ClusterName=corvanetest
SlurmctldHost={self.node}(127.0.0.1)
MailProg=/bin/true
SlurmdParameters=config_overrides
SlurmUser={user}
SlurmdUser={user}
SlurmctldPort={ctld}
SlurmdPort={slurmd}
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={d}/munge/munge.socket
StateSaveLocation={d}/state
SlurmdSpoolDir={d}/spool
SlurmctldPidFile={d}/slurmctld.pid
SlurmdPidFile={d}/slurmd.pid
SlurmctldLogFile={d}/log/slurmctld.log
SlurmdLogFile={d}/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
KillWait=2
MinJobAge=2
InactiveLimit=0
MaxArraySize=1001
NodeName={self.node} NodeAddr=127.0.0.1 CPUs={self.cpus} State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP OverSubscribe=NO
""")

    def start(self):
        self._write_config()
        d = self.dir
        m = d / "munge"
        self._spawn("munged", [_program("munged"), "-F", "-f", f"--socket={m}/munge.socket", f"--key-file={m}/munge.key",
                               f"--pid-file={m}/munged.pid", f"--log-file={d}/log/munged.log",
                               f"--seed-file={m}/munged.seed"])
        self._until(lambda: (m / "munge.socket").exists(), "munged to open its socket")
        self._spawn("slurmctld", [_program("slurmctld"), "-D", "-i", "-f", str(d / "slurm.conf")])
        self._spawn("slurmd", [_program("slurmd"), "-D", "-N", self.node, "-f", str(d / "slurm.conf")])
        self._until(self._node_idle, "the node to be idle")

    def _spawn(self, name, argv):
        log = open(self.dir / "log" / f"{name}.out", "wb")
        self.procs[name] = subprocess.Popen(argv, env=self.env, stdout=log, stderr=subprocess.STDOUT,
                                            start_new_session=True)

    def _until(self, ready, what, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for name, p in self.procs.items():
                if p.poll() is not None:
                    raise RuntimeError(f"{name} exited ({p.returncode}) waiting for {what}: {self.logs()}")
            if ready():
                return
            time.sleep(0.1)
        raise RuntimeError(f"timed out waiting for {what}: {self.logs()}")

    def _node_idle(self):
        r = self.run("sinfo", "-h", "-n", self.node, "-o", "%t", check=False)
        return r.returncode == 0 and r.stdout.strip() == "idle"

    def logs(self):
        out = []
        for p in sorted((self.dir / "log").glob("*")):
            out.append(f"--- {p.name}\n" + p.read_text(errors="replace")[-3000:])
        return "\n".join(out)

    def run(self, *argv, check=True, **kw):
        r = subprocess.run([_program(argv[0]), *argv[1:]], env=self.env, capture_output=True, text=True,
                           timeout=kw.pop("timeout", 120), **kw)
        if check and r.returncode != 0:
            raise RuntimeError(f"{' '.join(argv)}: exit {r.returncode}: {r.stderr}\n{self.logs()}")
        return r

    def submit(self, script, *options, cwd):
        """sbatch SCRIPT; returns the job id."""
        r = self.run("sbatch", "--parsable", *options, str(script), cwd=cwd)
        return r.stdout.strip().split(";")[0]

    def jobs(self):
        """Ids of the tasks still queued or running."""
        r = self.run("squeue", "-h", "-o", "%i %T")
        return [line.split() for line in r.stdout.splitlines() if line.strip()]

    def wait_all(self, timeout=120):
        self._until(lambda: not self.jobs(), "the queue to empty", timeout=timeout)

    def stop(self):
        for name in reversed(DAEMONS):
            p = self.procs.get(name)
            if p and p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        # Tasks still running belong to the test's campaign: end them by their own process groups.
        self.procs.clear()
