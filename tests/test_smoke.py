import _vornik


def test_import():
    assert _vornik.PythonLineTokenizer().tokenize("x = 1") == ["x", "=", "1"]
