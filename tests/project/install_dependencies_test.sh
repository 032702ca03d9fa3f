#!/bin/sh
# Runs scripts/install-dependencies with stand-ins for dpkg-query (which finds every package but
# those in $MISSING), apt-get and sudo (which record how they are called) and id (which gives
# $USER_ID), and checks what it would install, case by case.
#   install_dependencies_test.sh SCRIPT WORK_DIR
set -eu
script=$1 work=$2
rm -rf "$work"
mkdir -p "$work/bin"
log=$work/calls
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
for package in $MISSING; do
  for argument in "$@"; do [ "$argument" = "$package" ] && exit 1; done
done
printf installed
STUB
cat >"$work/bin/apt-get" <<STUB
#!/bin/sh
echo "apt-get \$*" >>"$log"
STUB
cat >"$work/bin/sudo" <<STUB
#!/bin/sh
echo "sudo \$*" >>"$log"
exec "\$@"
STUB
cat >"$work/bin/id" <<'STUB'
#!/bin/sh
echo "$USER_ID"
STUB
chmod +x "$work/bin/"*

passes=0 failures=0
# check NAME USER_ID "MISSING" "OPTIONS" "EXPECTED CALLS" [TEXT THE OUTPUT SHOWS]
check() {
  : >"$log"
  output=$(PATH="$work/bin:$PATH" USER_ID=$2 MISSING=$3 "$script" $4 2>&1) || {
    echo "FAIL $1: exited with $?: $output"
    failures=$((failures + 1))
    return
  }
  if [ "$(cat "$log")" != "$(printf '%b' "$5")" ]; then
    printf 'FAIL %s: calls\n%s\nwanted\n%b\n' "$1" "$(cat "$log")" "$5"
    failures=$((failures + 1))
  elif [ $# -gt 5 ] && ! printf '%s\n' "$output" | grep -qF -- "$6"; then
    printf 'FAIL %s: output\n%s\nlacks %s\n' "$1" "$output" "$6"
    failures=$((failures + 1))
  else
    echo "ok $1"
    passes=$((passes + 1))
  fi
}

install="env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends"
check "nothing missing: no apt-get at all" 0 "" "" "" "every package is installed"
check "nothing missing, CI's packages too" 1000 "" "--ci" ""
check "missing, as root" 0 "cmake libz3-dev" "" \
  "apt-get update -qq\napt-get install -y -qq --no-install-recommends cmake libz3-dev"
check "missing, through sudo" 1000 "libgtest-dev" "" \
  "sudo apt-get update -qq\napt-get update -qq\nsudo $install libgtest-dev
apt-get install -y -qq --no-install-recommends libgtest-dev"
check "a CI package is not installed without --ci" 0 "clang-16" "" ""
check "a CI package with --ci" 0 "clang-16 gcovr pybind11-dev" "--ci" \
  "apt-get update -qq\napt-get install -y -qq --no-install-recommends pybind11-dev clang-16 gcovr"
check "dry run: commands shown, none run" 1000 "ninja-build" "--dry-run" "" \
  "sudo $install ninja-build"

echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
