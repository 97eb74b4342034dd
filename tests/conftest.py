import pytest

import _vornik


@pytest.fixture(scope="session")
def tok():
    return _vornik.PythonLineTokenizer()
