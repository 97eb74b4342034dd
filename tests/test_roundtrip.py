"""The formatter round trip on real projects' code, as users meet it.

A fixed sample of the corpus of `tools/real_projects.py` (pinned wheels from
PyPI, fetched by the set-up) is formatted by each formatter, aligned with
`vornik --add-fmt-tag`, and formatted again (`bench/roundtrip.py` does the
same on the whole corpus and prints the figures). After that the formatter
must find nothing to change, ruff must find no suppression comment it
ignores, vornik must find nothing to align, and no fence may hold one line
that is not a whole statement. The fence checker itself is tested at the end.
"""

from __future__ import annotations

import dataclasses
import sys
from pathlib import Path

import pytest
from vornik.align import align

CHECKOUT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(CHECKOUT / "tools"), str(CHECKOUT / "bench")]

import fences  # noqa: E402
import real_projects  # noqa: E402
import roundtrip  # noqa: E402

SAMPLE = 120  # files; both round trips take about a minute on 2 CPUs, black nearly all of it
SHOWN = 5  # findings named in a failure message
DIFF_LINES = 60  # of the first diff shown


@pytest.fixture(scope="session")
def corpus() -> tuple[list[Path], Path]:
    try:
        root = real_projects.fetch()
    except real_projects.FetchError as error:
        problem = str(error)
    else:
        return real_projects.files(SAMPLE, root), root
    pytest.fail(
        f"the real-project corpus cannot be fetched, and this test needs it: {problem}", pytrace=False
    )


@pytest.fixture(scope="module", params=roundtrip.FORMATTERS)
def trip(request, corpus, tmp_path_factory) -> roundtrip.RoundTrip:
    sources, root = corpus
    scratch = tmp_path_factory.mktemp(f"roundtrip-{request.param}")
    outcome = roundtrip.round_trip(request.param, sources, root, [], scratch)
    # The instruments themselves must have worked, or the assertions prove nothing.
    if outcome.first_pass_exit or outcome.second_pass_exit:
        pytest.fail(
            f"{outcome.formatter} failed: exit {outcome.first_pass_exit}, then {outcome.second_pass_exit}"
        )
    if outcome.vornik_exit or not outcome.aligned:
        pytest.fail(
            f"vornik --add-fmt-tag exited {outcome.vornik_exit}, aligned {len(outcome.aligned)} files, "
            f"failed on {outcome.vornik_failed[:SHOWN]}"
        )
    return outcome


def named(items: list) -> str:
    shown = [f"{item.path}:{item.line}" if isinstance(item, roundtrip.Finding) else item for item in items]
    return ", ".join(shown[:SHOWN]) + (f" and {len(shown) - SHOWN} more" if len(shown) > SHOWN else "")


def test_formatter_leaves_aligned_code_alone(trip):
    changed = trip.second_pass_changed
    first = "\n".join(trip.diffs[changed[0]].splitlines()[:DIFF_LINES]) if changed else ""
    assert not changed, (
        f"{trip.formatter} changed {len(changed)} of the {len(trip.aligned)} files vornik aligned "
        f"({trip.files} in the sample): {named(changed)}\n{first}"
    )


def test_ruff_finds_no_ignored_suppression(trip):
    findings = trip.ruf028
    assert not findings, f"RUF028: {len(findings)} findings in {trip.files} files: {named(findings)}"


def test_vornik_check_passes_after_formatter(trip):
    status = trip.check_exit
    assert status == 0, f"vornik --add-fmt-tag --check exited {status} after {trip.formatter}"


def test_no_lone_fence_around_partial_line(trip):
    lone = trip.lone_partial
    assert not lone, f"{len(lone)} lone fences around lines that are not whole statements: {named(lone)}"


def test_plain_alignment_fences_whole_statements_only(corpus):
    """Without --add-fmt-tag vornik fences only lone one-line compound
    statements; each must be one."""
    sources, root = corpus
    lone = []
    for path in sources:
        text = align(path.read_text(encoding="utf-8"))
        name = path.relative_to(root).as_posix()
        lone += [f"{name}:{fence.off_line}" for fence in fences.lone_fences_around_partial_lines(text)]
    assert not lone, f"{len(lone)} lone fences around lines that are not whole statements: {named(lone)}"


def test_corpus_refuses_a_wheel_whose_hash_differs(tmp_path):
    attrs = next(project for project in real_projects.PROJECTS if project.name == "attrs")
    tampered = dataclasses.replace(attrs, sha256="0" * 64)
    refused = "SHA-256 .* is not the recorded 0{64}; nothing extracted"
    with pytest.raises(real_projects.FetchError, match=refused):
        real_projects.fetch((tampered,), tmp_path)
    assert not list(tmp_path.iterdir())


# The fence checker. Sources spell the directive lines OFF and ON; each case
# gives the fmt: off lines of the lone fences around partial lines, and of
# the fences inside brackets.
CHECKER_CASES = {
    "annotated-def-header": ("OFF\ndef f(x: int) -> None:\nON\n    pass\n", [1], []),
    "slice-in-for-header": ("OFF\nfor k in d[a:b]:\nON\n    pass\n", [1], []),
    "lambda-in-if-header": ("OFF\nif f(lambda: 0):\nON\n    pass\n", [1], []),
    "one-line-def": ("OFF\ndef f(x: int) -> int: return x\nON\n", [], []),
    "one-line-class": ("OFF\nclass A(B): pass\nON\n", [], []),
    "one-line-if-before-else": ("OFF\nif x: y\nON\nelse: z\n", [], []),
    "else-clause": ("if a:\n    b\nOFF\nelse: pass\nON\n", [], []),
    "except-clause": ("try:\n    a\nOFF\nexcept(E): b\nON\n", [], []),
    "form-feed-before": ("\x0c\nif a:\n    b\nOFF\nelse: pass\nON\n", [], []),  # no line break for Python
    "case-clause": ("match x:\n    OFF\n    case 1: a\n    ON\n", [], []),
    "bare-else-header": ("if a:\n    b\nOFF\nelse:\nON\n    c\n", [3], []),
    "semicolons": ("OFF\nx = 1; y = 2\nON\n", [], []),
    "decorator-line": ("OFF\n@dec\nON\ndef f(): pass\n", [1], []),
    "first-line-of-call": ("OFF\nx = f(\nON\n    1)\n", [1], [1]),
    "lone-dict-entry": ("d = {\n    OFF\n    'a': 1,\n    ON\n}\n", [2], [2]),
    "dict-entries": ("d = {\n    OFF\n    'a': 1,\n    'b': 2,\n    ON\n}\n", [], [2]),
    "statements": ("OFF\nx = 1\ny = 2\nON\n", [], []),
    "directives-in-a-string": ("s = '''\nOFF\nx\nON\n'''\n", [], []),
    "off-after-code": ("x = 1  OFF\ny = (\nON\n1)\n", [], []),
    "on-at-other-indentation": ("OFF\nx = (\n    ON\n1)\nON\n", [], []),
    "unmatched-off": ("OFF\nx = 1\n", [], []),
}


def spelled(source: str) -> str:
    return source.replace("OFF", fences.FENCE_OFF).replace("ON", fences.FENCE_ON)


@pytest.mark.parametrize(("source", "partial", "in_brackets"), CHECKER_CASES.values(), ids=CHECKER_CASES)
def test_fence_checker(source, partial, in_brackets):
    text = spelled(source)
    assert [fence.off_line for fence in fences.lone_fences_around_partial_lines(text)] == partial
    assert [fence.off_line for fence in fences.fences_off_statement_boundary(text)] == in_brackets
