#!/bin/sh
# Prints the path of a working CPython 3.13 interpreter, or explains why
# there is none. $PYTHON, when set, is the only candidate.
works() {
    "$1" -c 'import sys, venv; sys.exit(sys.version_info[:2] != (3, 13) or sys.implementation.name != "cpython")' >/dev/null 2>&1
}

if [ -n "${PYTHON:-}" ]; then
    if works "$PYTHON"; then
        command -v "$PYTHON" 2>/dev/null || echo "$PYTHON"
        exit 0
    fi
    echo "error: PYTHON=$PYTHON is not a working CPython 3.13 interpreter" >&2
    exit 1
fi

candidates="python3.13"
if command -v pyenv >/dev/null 2>&1; then
    root=$(pyenv root 2>/dev/null)
else
    root="${PYENV_ROOT:-$HOME/.pyenv}"
fi
for dir in "$root"/versions/3.13*/bin; do
    [ -x "$dir/python3.13" ] && candidates="$candidates $dir/python3.13"
done
candidates="$candidates /usr/local/bin/python3.13 /usr/bin/python3.13 python3"

for candidate in $candidates; do
    if works "$candidate"; then
        command -v "$candidate"
        exit 0
    fi
done
echo "error: no working CPython 3.13 interpreter found (tried: $candidates)." >&2
echo "Install Python 3.13 or run: make PYTHON=/path/to/python3.13 ..." >&2
exit 1
