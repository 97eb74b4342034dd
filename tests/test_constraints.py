"""constraints.txt pins every requirement of pyproject.toml within the range
that pyproject.toml gives users, and the environment the suite runs in has
the pinned versions."""

import tomllib
from importlib import metadata
from pathlib import Path

import pytest
from packaging.requirements import Requirement
from packaging.utils import canonicalize_name

CHECKOUT = Path(__file__).resolve().parent.parent


def pins():
    found = {}
    for line in (CHECKOUT / "constraints.txt").read_text().splitlines():
        line = line.partition("#")[0].strip()
        if line:
            name, equals, version = line.partition("==")
            assert equals and version, f"not an exact pin: {line!r}"
            found[canonicalize_name(name)] = version
    return found


def requirements():
    project = tomllib.loads((CHECKOUT / "pyproject.toml").read_text())
    extras = project["project"]["optional-dependencies"]
    listed = project["build-system"]["requires"] + project["project"]["dependencies"] + extras["lsp"] + extras["test"]
    return [Requirement(text) for text in listed]


PINS = pins()


@pytest.mark.parametrize("requirement", requirements(), ids=str)
def test_each_requirement_is_pinned_within_its_range(requirement):
    name = canonicalize_name(requirement.name)
    assert name in PINS, f"{requirement.name} has no pin in constraints.txt"
    assert requirement.specifier.contains(PINS[name], prereleases=True), (
        f"constraints.txt pins {requirement.name} {PINS[name]}, outside {requirement.specifier}"
    )
    assert metadata.version(requirement.name) == PINS[name], "the environment is not the pinned one"
