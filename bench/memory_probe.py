"""Run in a fresh process: reads the buffer in the file named by argv[1],
reformats it once and prints, as JSON, its resident memory just before the
call and the peak during it, with the input's sizes."""

import gc
import json
import re
import sys

import _vornik


def status_kib(field):
    with open("/proc/self/status") as f:
        return int(re.search(rf"^{field}:\s+(\d+) kB", f.read(), re.MULTILINE).group(1))


def reset_peak():
    """Makes the kernel's peak figure start again from the current one, so
    that reading the input does not count. False where that is refused."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        code = f.read()
    tok = _vornik.PythonLineTokenizer()
    input_object = sys.getsizeof(code)  # before a call could attach a UTF-8 copy to it
    gc.collect()
    peak_reset = reset_peak()
    before = status_kib("VmRSS")
    result = tok.reformat_buffer(code)
    peak = status_kib("VmHWM")
    print(
        json.dumps(
            {
                "before": before * 1024,
                "peak": peak * 1024,
                "peak_reset": peak_reset,
                "input_utf8": len(code.encode()),
                "input_object": input_object,
                "output_object": sys.getsizeof(result),
            }
        )
    )


if __name__ == "__main__":
    main()
