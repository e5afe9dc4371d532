#!/usr/bin/env bash
# One case of the installed-tree test; the case is the first argument:
#   tree          installs the build into $JPEGNORM_PREFIX and checks its files
#                 (library, header, package files, commands, manual pages,
#                 bash and zsh completion)
#   exports       the shared library exports the public API and nothing of the core
#   find_package  the README's example built with find_package(jpegnorm), run
#   pkg_config    the README's example built with pkg-config, run
#   before_cxx20  the README's example compiled as C++17: one line says why not
# Everything else comes from the environment the CMake test sets.
set -euo pipefail

case_name=$1
prefix=$JPEGNORM_PREFIX
libdir=$prefix/$JPEGNORM_LIBDIR
work=$JPEGNORM_WORK/$case_name
soname=libjpegnorm.so.$JPEGNORM_VERSION_MAJOR

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A checker that is missing skips the case, except in CI where it fails.
need() {
    if [ -z "$1" ] || ! command -v "$1" >/dev/null; then
        if [ "${CI:-}" = true ]; then
            fail "$2 is missing"
        fi
        echo "SKIP: $2 is missing"
        exit 77
    fi
}

# The one ```c++ block of the README that includes the public header.
extract_example() {
    awk '
        /^```c\+\+[[:space:]]*$/ { inside = 1; block = ""; next }
        inside && /^```[[:space:]]*$/ {
            inside = 0
            if (block ~ /#include <jpegnorm\/jpegnorm.h>/) { found++; program = block }
            next
        }
        inside { block = block $0 "\n" }
        END {
            if (found != 1) { print "README has " found + 0 " c++ blocks including <jpegnorm/jpegnorm.h>, not one" > "/dev/stderr"; exit 1 }
            printf "%s", program
        }' "$JPEGNORM_SOURCE_DIR/README.md" >"$1"
}

# Every JPEG of the corpus and the repository's sample, one per line.
inputs() {
    echo "$JPEGNORM_SOURCE_DIR/sample/sample.jpg"
    if [ -d "$JPEGNORM_CORPUS_DIR" ]; then
        find "$JPEGNORM_CORPUS_DIR" -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) | LC_ALL=C sort
    fi
}

# Runs each program on every input beside the jpegnorm command: the same exit
# status, and when it is 0 the same bytes.
same_as_command() {
    local count=0 input expected actual program
    mkdir -p "$work/out"
    while IFS= read -r input; do
        expected=0
        "$JPEGNORM_COMMAND" "$input" "$work/out/command.jpg" >/dev/null 2>&1 || expected=$?
        for program in "$@"; do
            actual=0
            "$program" "$input" "$work/out/program.jpg" >/dev/null 2>&1 || actual=$?
            [ "$expected" = "$actual" ] ||
                fail "$program on $input: exit status $actual, the command's is $expected"
            if [ "$expected" = 0 ]; then
                cmp "$work/out/command.jpg" "$work/out/program.jpg" ||
                    fail "$program on $input: output differs from the command's"
            fi
            rm -f "$work/out/program.jpg"
        done
        rm -f "$work/out/command.jpg"
        count=$((count + 1))
    done < <(inputs)
    echo "$*: $count inputs each, as the command"
}

# The program loads the shared library from the installed tree. (ldd's
# output is taken whole first: grep -q would stop reading early, and under
# pipefail the cut-off ldd would fail the pipeline.)
runs_with_installed_library() {
    local libraries
    libraries=$(ldd "$1")
    grep -qF "$libdir/$soname" <<<"$libraries" || fail "$1 does not run with the installed $soname"
}

# The dynamic section names exactly the installed file with the major version.
check_soname() {
    local found
    found=$(readelf -d "$1" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')
    [ "$found" = "$soname" ] || fail "$1 has SONAME '$found', expected $soname"
}

case $case_name in
tree)
    rm -rf "$prefix" "$JPEGNORM_WORK"
    component=()
    if [ -n "$JPEGNORM_INSTALL_COMPONENT" ]; then
        component=(--component "$JPEGNORM_INSTALL_COMPONENT")
    fi
    "$JPEGNORM_CMAKE" --install "$JPEGNORM_BUILD_DIR" --prefix "$prefix" "${component[@]}" >/dev/null
    for file in "$JPEGNORM_INCLUDEDIR/jpegnorm/jpegnorm.h" \
        "$JPEGNORM_LIBDIR/libjpegnorm.a" \
        "$JPEGNORM_LIBDIR/libjpegnorm.so" \
        "$JPEGNORM_LIBDIR/$soname" \
        "$JPEGNORM_LIBDIR/libjpegnorm.so.$JPEGNORM_VERSION" \
        "$JPEGNORM_LIBDIR/cmake/jpegnorm/jpegnormConfig.cmake" \
        "$JPEGNORM_LIBDIR/cmake/jpegnorm/jpegnormConfigVersion.cmake" \
        "$JPEGNORM_LIBDIR/cmake/jpegnorm/jpegnormTargets.cmake" \
        "$JPEGNORM_LIBDIR/pkgconfig/jpegnorm.pc" \
        bin/jpegnorm bin/jpegnorm-describe \
        "$JPEGNORM_MANDIR/man1/jpegnorm.1" "$JPEGNORM_MANDIR/man1/jpegnorm-describe.1" \
        "$JPEGNORM_DATADIR/bash-completion/completions/jpegnorm" \
        "$JPEGNORM_DATADIR/bash-completion/completions/jpegnorm-describe" \
        "$JPEGNORM_DATADIR/zsh/site-functions/_jpegnorm"; do
        [ -e "$prefix/$file" ] || fail "$file is not installed"
    done
    # Each command's completion file, which bash-completion loads by the
    # command's name, completes that command.
    for command in jpegnorm jpegnorm-describe; do
        bash -c '. "$1" && complete -p "$2"' _ \
            "$prefix/$JPEGNORM_DATADIR/bash-completion/completions/$command" "$command" >/dev/null ||
            fail "the installed completion of $command does not complete it"
    done
    cmp "$JPEGNORM_SOURCE_DIR/include/jpegnorm/jpegnorm.h" \
        "$prefix/$JPEGNORM_INCLUDEDIR/jpegnorm/jpegnorm.h"
    # The development link and the SONAME link lead to the versioned file.
    [ "$(readlink "$libdir/libjpegnorm.so")" = "$soname" ] || fail "libjpegnorm.so does not link to $soname"
    [ "$(readlink "$libdir/$soname")" = "libjpegnorm.so.$JPEGNORM_VERSION" ] ||
        fail "$soname does not link to libjpegnorm.so.$JPEGNORM_VERSION"
    check_soname "$libdir/libjpegnorm.so.$JPEGNORM_VERSION"
    # The installed tree stands on its own: nothing in it points back into
    # the build or the sources (the prefix itself lies inside the build).
    for file in "$libdir"/cmake/jpegnorm/* "$libdir/pkgconfig/jpegnorm.pc"; do
        outside=$(sed "s|$prefix||g" "$file")
        if grep -qF -e "$JPEGNORM_BUILD_DIR" -e "$JPEGNORM_SOURCE_DIR" <<<"$outside"; then
            fail "$file names the build or source folder"
        fi
    done
    grep -qx "prefix=$prefix" "$libdir/pkgconfig/jpegnorm.pc" || fail "jpegnorm.pc does not name prefix $prefix"
    echo "installed into $prefix"
    ;;
exports)
    # The public functions, and the instantiations of the standard library
    # whose headers give them default visibility; nothing else of jpegnorm.
    symbols=$(nm -D --defined-only -C "$libdir/$soname" | cut -d' ' -f3-)
    for function in version verifyAvailable autoRotateAvailable normalize normalizeInto outputRoom checkNormalized describe chooseKept chooseDropped normalizeFile normalizeBatch keptKindNames droppedKindNames leftOutSummary; do
        # A function returning std::string carries the ABI tag of its type.
        grep -q -E "^jpegnorm::$function(\[abi:cxx11\])?\(" <<<"$symbols" || fail "jpegnorm::$function is not exported"
    done
    unexpected=$(grep -v -E '^jpegnorm::(version|verifyAvailable|autoRotateAvailable|normalize|normalizeInto|outputRoom|checkNormalized|describe|chooseKept|chooseDropped|normalizeFile|normalizeBatch|keptKindNames|droppedKindNames|leftOutSummary)(\[abi:cxx11\])?\(' <<<"$symbols" |
        grep -E 'jpegnorm::' || true)
    [ -z "$unexpected" ] || fail "the core's own symbols are exported:
$unexpected"
    echo "exported: $(grep -c '^jpegnorm::' <<<"$symbols") functions of the public API"
    ;;
find_package)
    mkdir -p "$work"
    extract_example "$work/example.cpp"
    "$JPEGNORM_CMAKE" -S "$JPEGNORM_SOURCE_DIR/tests/install/consumer" -B "$work/build" \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$JPEGNORM_CXX" \
        -DCMAKE_CXX_FLAGS="$JPEGNORM_SANITIZE_FLAGS" -DCMAKE_EXE_LINKER_FLAGS="$JPEGNORM_SANITIZE_FLAGS" \
        -DEXAMPLE_SOURCE="$work/example.cpp" >"$work/configure.log" || {
        cat "$work/configure.log"
        fail "the consumer project does not configure"
    }
    grep -q "jpegnorm_DIR:PATH=$libdir/cmake/jpegnorm" "$work/build/CMakeCache.txt" ||
        fail "find_package did not find the installed package"
    "$JPEGNORM_CMAKE" --build "$work/build" -j 4 >"$work/build.log" || {
        cat "$work/build.log"
        fail "the consumer project does not build"
    }
    runs_with_installed_library "$work/build/example_shared"
    read -r header library < <("$work/build/version_check")
    [ "$header" = "$JPEGNORM_VERSION" ] || fail "the header declares version $header"
    [ "$library" = "$JPEGNORM_VERSION" ] || fail "the library reports version $library"
    same_as_command "$work/build/example_shared" "$work/build/example_static"
    ;;
pkg_config)
    need "$JPEGNORM_PKG_CONFIG" pkg-config
    mkdir -p "$work"
    extract_example "$work/example.cpp"
    export PKG_CONFIG_PATH=$libdir/pkgconfig
    # The header needs C++20; the compiler's default may be older.
    # shellcheck disable=SC2046,SC2086
    "$JPEGNORM_CXX" -std=c++20 -Wall -Wextra -Werror $JPEGNORM_SANITIZE_FLAGS "$work/example.cpp" \
        $("$JPEGNORM_PKG_CONFIG" --cflags --libs jpegnorm) -o "$work/example"
    # Linked with the run path the .pc names, it runs without LD_LIBRARY_PATH.
    # shellcheck disable=SC2046,SC2086
    "$JPEGNORM_CXX" -std=c++20 -Wall -Wextra -Werror $JPEGNORM_SANITIZE_FLAGS "$work/example.cpp" \
        $("$JPEGNORM_PKG_CONFIG" --cflags --libs jpegnorm) \
        $("$JPEGNORM_PKG_CONFIG" --variable=rpath jpegnorm) -o "$work/example-rpath"
    (unset LD_LIBRARY_PATH && runs_with_installed_library "$work/example-rpath")
    export LD_LIBRARY_PATH=$libdir
    runs_with_installed_library "$work/example"
    same_as_command "$work/example"
    ;;
before_cxx20)
    # The header alone gives one error, the line that says why; in the
    # example it is the first.
    mkdir -p "$work"
    extract_example "$work/example.cpp"
    echo '#include <jpegnorm/jpegnorm.h>' >"$work/header.cpp"
    for source in header example; do
        status=0
        "$JPEGNORM_CXX" -std=c++17 -fsyntax-only -I"$prefix/$JPEGNORM_INCLUDEDIR" \
            "$work/$source.cpp" 2>"$work/$source.errors" || status=$?
        [ "$status" != 0 ] || fail "$source.cpp compiled as C++17"
        first=$(grep -m 1 ': error' "$work/$source.errors")
        case $first in
        *'jpegnorm.h needs C++20: compile with -std=c++20'*) ;;
        *) fail "the first error of $source.cpp without C++20 is not the header's: $first" ;;
        esac
    done
    errors=$(grep -c ': error' "$work/header.errors" || true)
    [ "$errors" = 1 ] || fail "the header gives $errors errors without C++20: $(cat "$work/header.errors")"
    echo "without C++20: $first"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
