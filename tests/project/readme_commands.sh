#!/bin/sh
# Runs the README's commands as it writes them, from a copy of the repository root, against this
# build: every sh block after the first two (the build commands, which CI runs), then a CMake
# project made of the README's find_package lines, each building the README's C++ example as
# app.cpp and running it. /opt/corvex becomes a scratch prefix, `c++` the compiler corvex was
# built with, with its flags, and `python3` the Python its module was built for.
#   readme_commands.sh SOURCE_DIR BUILD_DIR WORK_DIR GENERATOR CXX "CXXFLAGS" "LDFLAGS" PYTHON
set -eu
source=$1 build=$2 work=$3 generator=$4 cxx=$5 cxxflags=$6 ldflags=$7 python=$8
block() { "$source/scripts/markdown-block" "$source/README.md" "$@"; }

rm -rf "$work"
root=$work/root prefix=$work/prefix
mkdir -p "$root/build" "$work/bin"
# The root: the build as build/ci, the docs, and the C++ example.
ln -s "$build" "$root/build/ci"
ln -s "$source/docs" "$root/docs"
block cpp 1 >"$root/app.cpp"
cat >"$work/bin/c++" <<SHIM
#!/bin/sh
exec "$cxx" $cxxflags "\$@" $ldflags
SHIM
cat >"$work/bin/python3" <<SHIM
#!/bin/sh
exec "$python" "\$@"
SHIM
chmod +x "$work/bin/c++" "$work/bin/python3"

{
  echo "set -eux"
  n=3
  while block sh $n 2>/dev/null; do n=$((n + 1)); done
} | sed "s|/opt/corvex|$prefix|g" >"$work/commands.sh"
(cd "$root" && PATH="$work/bin:$PATH" sh "$work/commands.sh")

# The pkg-config line built ./app; a shared corvex is found where it was installed.
libdir=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --variable=libdir corvex)
(cd "$root" && LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" ./app)

consumer=$work/consumer
mkdir -p "$consumer"
{
  printf 'cmake_minimum_required(VERSION 3.25)\nproject(app LANGUAGES CXX)\n'
  printf 'add_executable(app %s)\n' "$root/app.cpp"
  block cmake 1
} >"$consumer/CMakeLists.txt"
cmake -S "$consumer" -B "$consumer/build" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
cmake --build "$consumer/build"
"$consumer/build/app"
