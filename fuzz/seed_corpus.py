"""Writes the seed corpus of the fuzz harness: the inputs of the test tables.

Every module-level table in tests/test_*.py is walked; each string in it
becomes one seed, and each list of strings one seed of lines. Seeds are named
by their content, so running this again only adds the new ones:

    python fuzz/seed_corpus.py
"""

import hashlib
import importlib.util
import pathlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"
MAX_SEED = 4096


def strings_in(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, (list, tuple, set, frozenset)):
        items = list(value)
        if items and all(isinstance(item, str) for item in items):
            yield "\n".join(items) + "\n"
        for item in items:
            yield from strings_in(item)
    elif isinstance(value, dict):
        for key, item in value.items():
            yield from strings_in(key)
            yield from strings_in(item)


def table_strings(path):
    spec = importlib.util.spec_from_file_location(path.stem, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    for name, value in vars(module).items():
        if name.isupper():
            yield from strings_in(value)


def main():
    CORPUS.mkdir(exist_ok=True)
    added = 0
    for path in sorted((ROOT / "tests").glob("test_*.py")):
        for text in table_strings(path):
            data = text.encode("utf-8", "surrogatepass")
            if not data or len(data) > MAX_SEED:
                continue
            seed = CORPUS / hashlib.sha1(data).hexdigest()[:16]
            if not seed.exists():
                seed.write_bytes(data)
                added += 1
    print(f"{added} seeds added, {len(list(CORPUS.iterdir()))} in {CORPUS.relative_to(ROOT)}")


if __name__ == "__main__":
    main()
