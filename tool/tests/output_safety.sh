#!/bin/sh
# Output files and echoed input: what the tool may replace, and what modes and owners the files
# it writes end up with; text from the input never reaches the terminal raw.
#   output_safety.sh WORK_DIR INPUTS_DIR TOOL
# Most cases run as whoever runs the tests. Those about other users' files need root, and those
# about refusals run again as the unprivileged user 65534 through setpriv; where either is not
# possible, those cases are skipped with a message.
set -eu
work=$1 inputs=$2 tool=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work"
cp "$inputs/transfers.json" transfers.json
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
mode_of() { stat -c %a "$1"; }
owner_of() { stat -c %u:%g "$1"; }

# ---- As the user running the tests -------------------------------------------------------------

# A new file gets 0666 less the umask.
(umask 027 && "$tool" phase compile transfers.json -o new.json 2>/dev/null)
[ "$(mode_of new.json)" = 640 ] || fail "new file with umask 027 has mode $(mode_of new.json)"

# An existing private file stays private; a replaced file keeps its mode.
echo old > private.json && chmod 600 private.json
"$tool" phase compile transfers.json -o private.json 2>/dev/null
grep -q total_cycles private.json || fail "private.json was not replaced"
[ "$(mode_of private.json)" = 600 ] || fail "private.json became $(mode_of private.json)"

# A second hard link still shares the new text.
echo old > linked.json && ln linked.json other-name.json
"$tool" phase compile transfers.json -o linked.json 2>/dev/null
cmp -s linked.json other-name.json || fail "the hard link other-name.json was split off"

# A failed command leaves an existing file as it was.
echo old > kept.json
if "$tool" phase compile "$inputs/refused.json" -o kept.json 2>/dev/null; then
  fail "refused.json compiled"
fi
[ "$(cat kept.json)" = old ] || fail "kept.json changed although the command failed"

# Control characters of the input are escaped in messages: a JSON string's, a hex word's and a
# file name's.
esc=$(printf '\033')
expect_escaped() {
  case $2 in
    *"$esc"*) fail "$1: the escape character reached the message: $2" ;;
    *'\x1b'*) ;;
    *) fail "$1: unexpected message: $2" ;;
  esac
}
printf '{"transfers": [{"sender": 0, "receivers": [1], "count": "\\u001b[31mred", "source_address": 0, "destination_address": "0x50000"}]}' > escape.json
expect_escaped "JSON string" "$("$tool" phase compile escape.json 2>&1 || true)"
printf '41800003 \033[2J\n' > escape.txt
expect_escaped "hex word" "$("$tool" disasm escape.txt 2>&1 || true)"
expect_escaped "file name" "$("$tool" disasm "$(printf 'no\033]0;title\007.txt')" 2>&1 || true)"

# ---- As root, on other users' files, and as an unprivileged user -------------------------------

if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null ||
  ! setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
  echo "skipped: the cases of other users' files need root and setpriv to switch to user 65534"
  exit $failed
fi

# Root replacing a user's file keeps its owner and mode.
echo old > theirs.json && chown 65534:65534 theirs.json && chmod 640 theirs.json
"$tool" phase compile transfers.json -o theirs.json 2>/dev/null
[ "$(owner_of theirs.json)" = 65534:65534 ] || fail "theirs.json now belongs to $(owner_of theirs.json)"
[ "$(mode_of theirs.json)" = 640 ] || fail "theirs.json became $(mode_of theirs.json)"

# Root may replace a read-only file, as open(2) would let it; the mode stays.
echo old > readonly.json && chmod 444 readonly.json
"$tool" phase compile transfers.json -o readonly.json 2>/dev/null
grep -q total_cycles readonly.json || fail "root could not replace readonly.json"
[ "$(mode_of readonly.json)" = 444 ] || fail "readonly.json became $(mode_of readonly.json)"

as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
mkdir shared && chmod 777 shared && cp transfers.json shared/ && chmod 644 shared/transfers.json

# A read-only file of the user's own is refused and left as it was.
echo old > shared/ro.json && chown 65534:65534 shared/ro.json && chmod 444 shared/ro.json
if as_nobody "$tool" phase compile shared/transfers.json -o shared/ro.json 2>shared/err.txt; then
  fail "the read-only ro.json was replaced"
fi
grep -q 'cannot write shared/ro.json: Permission denied' shared/err.txt ||
  fail "unexpected message: $(cat shared/err.txt)"
[ "$(cat shared/ro.json)" = old ] && [ "$(mode_of shared/ro.json)" = 444 ] ||
  fail "ro.json changed"

# Another user's file in a directory everyone may write is refused, though a rename could
# replace it.
echo old > shared/roots.json && chmod 644 shared/roots.json
if as_nobody "$tool" phase compile shared/transfers.json -o shared/roots.json 2>/dev/null; then
  fail "root's roots.json was replaced"
fi
[ "$(cat shared/roots.json)" = old ] && [ "$(owner_of shared/roots.json)" = 0:0 ] ||
  fail "roots.json changed"

# A file the user may write in a directory the user may not is written in place, keeping its
# owner.
mkdir closed && echo old > closed/group.json && chmod 666 closed/group.json
as_nobody "$tool" phase compile transfers.json -o closed/group.json 2>/dev/null ||
  fail "closed/group.json was not written"
grep -q total_cycles closed/group.json || fail "closed/group.json holds no phase"
[ "$(owner_of closed/group.json)" = 0:0 ] && [ "$(mode_of closed/group.json)" = 666 ] ||
  fail "closed/group.json changed owner or mode"

# The user's private file stays private.
echo old > shared/mine.json && chown 65534:65534 shared/mine.json && chmod 600 shared/mine.json
as_nobody "$tool" phase compile shared/transfers.json -o shared/mine.json 2>/dev/null ||
  fail "mine.json was not written"
[ "$(mode_of shared/mine.json)" = 600 ] && [ "$(owner_of shared/mine.json)" = 65534:65534 ] ||
  fail "mine.json became $(mode_of shared/mine.json) $(owner_of shared/mine.json)"

exit $failed
