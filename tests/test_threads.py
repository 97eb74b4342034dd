"""Many threads at once on one shared instance and on fresh instances.

Each run is a fresh interpreter, so the first calls of all threads, released
together by a barrier, are also the first uses of the core's constant tables.
Every thread's results must equal those of a single thread computed after.
"""

import subprocess
import sys

import pytest

SCRIPT = r'''
import sys
import threading

import _vornik

THREADS, ROUNDS, SHARED = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] == "shared"
sys.setswitchinterval(1e-6)  # hand the interpreter over as often as it allows

SOURCE = """\
import os
DEFAULTS = {
    'name': "vornik",  # the tool
    'width': 88,
    'fmt': f"{os.sep!r:>{8}}",
}
x = 1
yy = 22
def f(a=1, *, b: int = 2): return a
if x: y = 1
s = \'\'\'a  =  1
bb  =  2\'\'\'
total = 1 + \\
    2
# fmt: off
a  =  1
# fmt: on
lambda q=1: q
class K: pass
"""
LINES = SOURCE.splitlines()
TOKENS = [line.split() for line in LINES]


def every_method(tok):
    tokenized = [tok.tokenize(line) for line in LINES]
    return [
        tokenized,
        [tok.format_tokens(tokens) for tokens in tokenized + TOKENS],
        [tok.join_tokens(tokens) for tokens in tokenized],
        [tok.join_tokens(tokens, [len(t) + 3 for t in tokens], ["LRC"[len(t) % 3] for t in tokens])
         for tokens in tokenized],
        [tok.join_tokens(tokens, skip_formatting=True) for tokens in TOKENS],
        [tok.tokens_match(a, b) for a in tokenized for b in tokenized],
        [tok.is_oneline_statement(tokens) for tokens in tokenized + TOKENS],
        [tok.reformat_buffer(SOURCE, flag) for flag in (False, True)],
        [tok.reformat_lines(LINES, flag) for flag in (False, True)],
    ]


shared = _vornik.PythonLineTokenizer()
start = threading.Barrier(THREADS)
results = [None] * THREADS


def worker(index):
    start.wait()
    runs = []
    for round_ in range(ROUNDS):
        tok = shared if SHARED or (index + round_) % 2 else _vornik.PythonLineTokenizer()
        runs.append(every_method(tok))
    results[index] = runs


threads = [threading.Thread(target=worker, args=(i,)) for i in range(THREADS)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()

expected = every_method(_vornik.PythonLineTokenizer())
differing = sum(run != expected for runs in results for run in runs)
print(f"{THREADS * ROUNDS} runs, {differing} differing")
'''


@pytest.mark.parametrize("instances", ["shared", "mixed"])
def test_threads_agree_with_one_thread(instances):
    threads, rounds = 16, 20
    done = subprocess.run(
        [sys.executable, "-c", SCRIPT, str(threads), str(rounds), instances],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == f"{threads * rounds} runs, 0 differing"
