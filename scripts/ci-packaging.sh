#!/usr/bin/env bash
# Checks what an installed dat-tool gives its users, from an optimised build
# (the `package` preset, prefix /usr):
#   - the install tree (DESTDIR into a scratch directory): program, libraries,
#     headers, CMake package, dattool.pc, man page, completion, Python module;
#   - the example consumer built against that tree with CMake (find_package)
#     and with a plain g++ line from `pkg-config --cflags --libs dattool`;
#   - the Python module's tests run by Debian's /usr/bin/python3;
#   - the man page (groff, lexgrog, man -l) and the bash completion;
#   - the Debian packages made by CPack: control fields, contents, a scratch
#     root unpacked from them, and apt's dependency resolution.
# The packages are left in build/package/debs/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

cmake --preset package
cmake --build --preset package

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/install
DESTDIR=$root cmake --install build/package >/dev/null
usr=$root/usr
multiarch=$(gcc -print-multiarch)
libdir=$usr/lib/$multiarch
python_dir=$usr/lib/python3/dist-packages
samples=$PWD/samples

step() { echo "== $*"; }
fail() { echo "FAILED: $*" >&2; exit 1; }

step "install tree"
for file in bin/dat-tool include/dattool/version.hpp include/dattool/dat/container.hpp \
            "lib/$multiarch/libdattool-dat.a" "lib/$multiarch/cmake/DatTool/DatToolConfig.cmake" \
            "lib/$multiarch/pkgconfig/dattool.pc" share/man/man1/dat-tool.1.gz \
            share/bash-completion/completions/dat-tool libexec/dat-tool/dat-tool-serve \
            libexec/dat-tool/dat-tool-mount; do
  [[ -f $usr/$file ]] || fail "missing /usr/$file"
done
compgen -G "$python_dir/dattool.cpython-*.so" >/dev/null || fail "no Python module in $python_dir"
"$usr/bin/dat-tool" --version

# The example lists the sample the same way whichever way it was built.
expected_listing=$("$usr/bin/dat-tool" list "$samples/portal.dat" | awk '{ print $1 }')
check_example() {
  local listing
  listing=$("$1" "$samples/portal.dat" | awk '{ print $2 }')
  [[ $listing == "$expected_listing" ]] || fail "$1 lists other ids than dat-tool list"
}

step "example consumer with CMake find_package"
cmake -S examples -B "$scratch/example-cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_PREFIX_PATH="$usr" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
cmake --build "$scratch/example-cmake"
check_example "$scratch/example-cmake/list_container"

step "example consumer with pkg-config and g++"
export PKG_CONFIG_PATH=$libdir/pkgconfig
libs=$(pkg-config --libs dattool)
for needed in -ldattool-dat -lfmt -lzstd -lpng16 -pthread; do
  [[ " $libs " == *" $needed "* ]] || fail "pkg-config --libs dattool lacks $needed: $libs"
done
g++ examples/list_container.cpp $(pkg-config --cflags --libs dattool) -o "$scratch/list_container_pc"
check_example "$scratch/list_container_pc"
unset PKG_CONFIG_PATH

step "Python module with /usr/bin/python3"
PYTHONPATH=$python_dir DATTOOL_SAMPLES=$samples DAT_TOOL=$usr/bin/dat-tool PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -m unittest discover -s bindings/python/tests
count=$(cd "$samples/.." && PYTHONPATH=$python_dir /usr/bin/python3 -c \
  "import dattool; c = dattool.open('samples/portal.dat'); print(len(c))")
[[ $count == 17 ]] || fail "len(dattool.open('samples/portal.dat')) is $count"

step "man page"
bash packaging/tests/man_page_test.sh "$usr/share/man/man1/dat-tool.1.gz" "$usr/bin/dat-tool"
MANWIDTH=80 man -l "$usr/share/man/man1/dat-tool.1.gz" | head -n 5

step "bash completion"
bash packaging/tests/completion_test.sh "$usr/share/bash-completion/completions/dat-tool"
# bash-completion finds it where it was installed and loads it on demand.
loaded=$(XDG_DATA_DIRS=$usr/share bash -c 'source /usr/share/bash-completion/bash_completion
  _completion_loader dat-tool; COMP_WORDS=(dat-tool sp); COMP_CWORD=1; _dat_tool; echo "${COMPREPLY[*]}"')
[[ $loaded == spell-export ]] || fail "completion loaded by bash-completion gave '$loaded'"

step "Debian packages"
rm -rf build/package/debs
(cd build/package && cpack -G DEB -B "$PWD/debs" >/dev/null)
deb=$(echo build/package/debs/dat-tool_*.deb)
dev_deb=$(echo build/package/debs/dat-tool-dev_*.deb)
[[ -f $deb && -f $dev_deb ]] || fail "cpack made no dat-tool and dat-tool-dev packages"
dpkg-deb -I "$deb"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libc6 libfmt9 libzstd1 libpng16-16 libstdc++6; do
  [[ $depends == *"$needed "* || $depends == *"$needed" || $depends == *"$needed,"* ]] ||
    fail "Depends of $deb lacks $needed: $depends"
done
# mount needs fusermount3 (fuse3) beside the libfuse3 it links; the module
# the Python version it was built for.
recommends=$(dpkg-deb -f "$deb" Recommends)
IFS=',' read -ra recommended <<< "$recommends"
for needed in fuse3 python3; do
  found=no
  for item in "${recommended[@]}"; do
    item=${item# }
    [[ ${item%% *} == "$needed" ]] && found=yes
  done
  [[ $found == yes ]] || fail "Recommends of $deb lacks $needed: $recommends"
done
contents=$(dpkg-deb -c "$deb"; dpkg-deb -c "$dev_deb")
for file in ./usr/bin/dat-tool ./usr/libexec/dat-tool/dat-tool-serve ./usr/libexec/dat-tool/dat-tool-mount \
            ./usr/share/man/man1/dat-tool.1.gz \
            ./usr/share/bash-completion/completions/dat-tool \
            ./usr/lib/python3/dist-packages/dattool.cpython- ./usr/include/dattool/dat/container.hpp \
            "./usr/lib/$multiarch/libdattool-dat.a" "./usr/lib/$multiarch/pkgconfig/dattool.pc" \
            "./usr/lib/$multiarch/cmake/DatTool/DatToolConfig.cmake"; do
  grep -qF " $file" <<< "$contents" || fail "the packages lack $file"
done
# Unpacked into a scratch root, the packaged program and module work.
unpacked=$scratch/unpacked
dpkg-deb -x "$deb" "$unpacked"
dpkg-deb -x "$dev_deb" "$unpacked"
"$unpacked/usr/bin/dat-tool" meta "$samples/portal.zra" >/dev/null
PYTHONPATH=$unpacked/usr/lib/python3/dist-packages /usr/bin/python3 -c \
  "import dattool, sys; sys.exit(len(dattool.open('$samples/portal.zra')) != 17)"
# apt resolves what the packages depend on (a simulation: nothing installs).
apt-get install --simulate "$PWD/$deb" "$PWD/$dev_deb" >/dev/null
ls -l build/package/debs/*.deb
echo "packaging checks passed"
