# What the tools' shell tests share: sourced after "w" names the scratch
# folder, which is made afresh and entered.
rm -rf "$w" && mkdir -p "$w" && cd "$w" || exit 1
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# expect STATUS WHAT COMMAND...: the command's exit status must be STATUS
# (and its standard error must match $said, where that is set).
said=
expect() {
    local want=$1 what=$2
    shift 2
    "$@" >out.log 2>err.log
    local rc=$?
    [ "$rc" = "$want" ] || fail "$what: exit $rc, expected $want: $(head -c 300 err.log)"
    [ -z "$said" ] || grep -q -e "$said" err.log || fail "$what: no \"$said\" in: $(head -c 300 err.log)"
}
# finish MESSAGE: the script's end, failed when any check failed.
finish() {
    [ "$failures" = 0 ] || exit 1
    echo "$1"
}
