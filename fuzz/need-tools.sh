#!/bin/sh
# Makes sure the tools of `make sanitize` and `make fuzz` are there,
# installing Debian's packages when they are missing and we may.
#   need-tools.sh sanitize CXX   - CXX can link ASan with UBSan, and TSan
#   need-tools.sh fuzz CLANGXX   - CLANGXX has libFuzzer and the sanitizers
set -eu
what=$1
compiler=$2

links() {  # links FLAGS: a trivial program builds with these flags
    dir=$(mktemp -d)
    printf '%s\n' "$2" > "$dir/probe.cpp"
    "$compiler" $1 "$dir/probe.cpp" -o "$dir/probe" >/dev/null 2>&1
    status=$?
    rm -rf "$dir"
    return $status
}

case $what in
sanitize)
    flags="-fsanitize=address,undefined -fsanitize=thread"
    program="int main() { return 0; }"
    packages="g++ libasan8 libubsan1 libtsan2"
    ;;
fuzz)
    flags="-fsanitize=fuzzer,address,undefined"
    program='#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }'
    packages="clang-14 libclang-rt-14-dev"
    ;;
*)
    echo "usage: $0 sanitize|fuzz COMPILER" >&2
    exit 2
    ;;
esac

usable() {  # the compiler links the program with each set of flags
    command -v "$compiler" >/dev/null 2>&1 || return 1
    for set in $flags; do links "$set" "$program" || return 1; done
}

usable && exit 0

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "installing $packages for make $what"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null
    apt-get install -y -qq --no-install-recommends $packages >/dev/null
    usable && exit 0
fi
echo "make $what needs $compiler able to build with $flags;" \
     "install Debian's $packages (as root: apt-get install $packages)" >&2
exit 1
