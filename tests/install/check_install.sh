#!/usr/bin/env bash
# Installs a build into a temporary prefix, moves the prefix elsewhere and
# builds the example client against the installed files alone, once through
# pkg-config and once through the CMake package; each program must load the
# installed libqz.so (run without arguments it prints its usage, exit 2).
#   check_install.sh <source dir> <build dir>
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/prefix"   # the installed tree must not depend on where it was put
prefix=$work/prefix

pc=$(find "$prefix" -name qz.pc)
libdir=$(dirname "$(dirname "$pc")")
for file in "$libdir/libqz.so" "$libdir/libqz.so.1" "$prefix/include/qz/qzapi.h" \
            "$prefix/include/qz/api/qzExport.h" "$libdir/cmake/qz/qzConfig.cmake"; do
    [ -e "$file" ] || { echo "FAILED: not installed: ${file#"$prefix"/}" >&2; exit 1; }
done

expect_usage() { # <program> [env...]
    local status=0
    "$@" >/dev/null 2>"$work/stderr" || status=$?
    if [ "$status" -ne 2 ] || ! grep -q '^usage: qz_demo' "$work/stderr"; then
        echo "FAILED: $* exited with $status:" >&2
        cat "$work/stderr" >&2
        exit 1
    fi
}

# pkg-config
export PKG_CONFIG_PATH=$libdir/pkgconfig
read -r -a flags <<<"$(pkg-config --cflags --libs qz)"
cc -std=c99 -Wall -Wextra -pedantic -Werror "$src/examples/qz_demo.c" "${flags[@]}" -o "$work/demo_pkgconfig"
LD_LIBRARY_PATH=$libdir expect_usage "$work/demo_pkgconfig"
ldd "$work/demo_pkgconfig" | grep -q "libqz.so.1 => not found" ||
    { echo "FAILED: the pkg-config build found a libqz.so outside the prefix" >&2; exit 1; }

# CMake package
cmake -S "$src/tests/install/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
      -DQZ_DEMO_SOURCE="$src/examples/qz_demo.c" >/dev/null
cmake --build "$work/consumer" >/dev/null
expect_usage "$work/consumer/qz_demo"
echo "installed files build and run the example through pkg-config and CMake"
