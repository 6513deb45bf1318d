"""Every output is the old complete file or the new complete one, with metadata that describes it or none,
whatever stops the run: SIGINT, SIGTERM or SIGKILL at a random instant, or a full file system (write_trials.py).
The default trials: 40 stopped runs and 12 on a full disk per subcommand; CORVANE_WRITE_TRIALS sets how many of
each combination the long soak makes (200)."""
import itertools
import os
import signal

import pytest

from write_trials import SUBCOMMANDS, References, full_disk_trials, kill_trials

SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGKILL]
KILL_COMBOS = list(itertools.product(SIGNALS, [False, True], [1, 3]))  # 12
DISK_COMBOS = [list(c) for c in itertools.product([False, True], [1, 3])]  # 4


def check(sub, tmp_path, kill_count, disk_count, seed):
    refs = References(sub, tmp_path / "refs")
    work = tmp_path / "work"
    work.mkdir()
    outcomes, problems = kill_trials(refs, work, KILL_COMBOS, kill_count, seed)
    disk = full_disk_trials(refs, DISK_COMBOS, disk_count, seed)
    if disk is not None:
        for k, n in disk[0].items():
            outcomes["full disk: " + k] = outcomes.get("full disk: " + k, 0) + n
        problems += disk[1]
    print(f"{sub}: {sum(outcomes.values())} trials: {outcomes}")
    assert problems == [], "\n".join(problems[:20])
    # The trials must have stopped runs in the middle, not only before or after.
    assert any(k.startswith("interrupted") for k in outcomes) and any(k.startswith("killed") for k in outcomes), outcomes
    return outcomes


@pytest.mark.parametrize("sub", list(SUBCOMMANDS))
def test_stopped_and_full_disk_runs_leave_old_or_new_files(sub, tmp_path):
    # 4 rounds of the 12 kill combinations (48) and 3 of the 4 disk ones (12).
    check(sub, tmp_path, 4, 3, seed=1)


@pytest.mark.parametrize("sub", list(SUBCOMMANDS))
def test_soak_write_policy(sub, tmp_path):
    n = int(os.environ.get("CORVANE_WRITE_TRIALS", "200"))
    check(sub, tmp_path, n, n, seed=2)
