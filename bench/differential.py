"""Differential check for work on the core: `save FILE` records a digest of
every result of the installed module over the standard library (buffers with
both flag values and LF or CRLF line ends, line lists, the per-line methods,
and `reformat` in both styles with both fence placements), `compare FILE`
recomputes them and names every input whose result changed. Run `save`
before a change and `compare` after it."""

import hashlib
import pickle
import sys

import _vornik
from corpus import as_lines, long_line, stdlib_sources, synthetic_source


def digest(value):
    return hashlib.blake2b(repr(value).encode("utf-8", "surrogatepass"), digest_size=16).digest()


def per_line_results(tok, lines):
    results = []
    for line in lines:
        tokens = tok.tokenize(line)
        spaced = tok.format_tokens(tokens)
        padded = tok.join_tokens(spaced, [len(t) + 2 for t in spaced], ["R"] * len(spaced), True)
        results.append((tokens, spaced, tok.join_tokens(tokens), padded, tok.is_oneline_statement(tokens)))
    return results


def results_of(name, text, tok):
    lines = as_lines(text)
    crlf = text.replace("\n", "\r\n")
    for flag in (False, True):
        yield (name, "buffer", flag), tok.reformat_buffer(text, flag)
        yield (name, "buffer-crlf", flag), tok.reformat_buffer(crlf, flag)
        yield (name, "bytes", flag), tok.reformat_buffer(text.encode(), flag)
        yield (name, "lines", flag), tok.reformat_lines(lines, flag)
    yield (name, "per-line"), per_line_results(tok, lines)
    for style in ("classic", "pep8"):
        for fence in ("block", "statement"):
            for flag in (False, True):
                yield (name, style, fence, flag), tok.reformat(text, style=style, fence=fence, add_fmt_tag=flag)
    yield (name, "pep8-unpadded"), tok.reformat(text, style="pep8", align_columns=False)
    yield (name, "pep8-pyi"), tok.reformat(text, style="pep8", fence="statement", add_fmt_tag=True, pyi=True)


def all_digests():
    tok = _vornik.PythonLineTokenizer()
    inputs = stdlib_sources()
    inputs.append(("<synthetic>", synthetic_source(1_000_000)))
    inputs.append(("<long line>", long_line(1_000_000)))
    return {key: digest(value) for name, text in inputs for key, value in results_of(name, text, tok)}


def main(argv):
    if len(argv) != 3 or argv[1] not in ("save", "compare"):
        sys.exit("usage: differential.py save|compare FILE")
    digests = all_digests()
    if argv[1] == "save":
        with open(argv[2], "wb") as f:
            pickle.dump(digests, f)
        print(f"saved {len(digests)} digests")
        return
    with open(argv[2], "rb") as f:
        saved = pickle.load(f)
    changed = sorted(str(key) for key in saved.keys() | digests.keys() if saved.get(key) != digests.get(key))
    for key in changed:
        print("changed:", key)
    print(f"{len(digests)} results compared, {len(changed)} changed")
    sys.exit(1 if changed else 0)


if __name__ == "__main__":
    main(sys.argv)
