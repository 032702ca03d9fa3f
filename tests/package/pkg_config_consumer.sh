#!/bin/sh
# Builds the consumer against an installed corvex with nothing but what pkg-config says, by the
# compiler and with the flags corvex itself was built with, then runs it.
# Usage: pkg_config_consumer.sh PKG_CONFIG_DIR OUTPUT_DIR SOURCE CXX "CXXFLAGS" "LDFLAGS"
set -eu
export PKG_CONFIG_PATH="$1${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
output=$2 source=$3 cxx=$4 cxxflags=$5 ldflags=$6

flags=$(pkg-config --cflags --libs corvex)
echo "pkg-config --cflags --libs corvex: $flags"
mkdir -p "$output"
# The flags are lists of words: split them.
# shellcheck disable=SC2086
"$cxx" $cxxflags "$source" $flags $ldflags -o "$output/consumer"
# A shared corvex is found where pkg-config says the libraries are.
LD_LIBRARY_PATH="$(pkg-config --variable=libdir corvex)${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  "$output/consumer"
