#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the checks need, when
# they are missing. Idempotent and non-interactive; needs root (or sudo).
#
#   scripts/install-deps.sh [GROUP...]   groups: core (default), all
set -euo pipefail

declare -A GROUPS_PKGS=(
    [core]="cmake ninja-build g++ libgtest-dev libgmock-dev clang-format binutils"
)

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(core)
if [ "${groups[0]}" = all ]; then
    groups=("${!GROUPS_PKGS[@]}")
fi

want=()
for g in "${groups[@]}"; do
    [ -n "${GROUPS_PKGS[$g]+x}" ] || { echo "unknown group: $g" >&2; exit 2; }
    for p in ${GROUPS_PKGS[$g]}; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || want+=("$p")
    done
done
[ ${#want[@]} -gt 0 ] || exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "installing: ${want[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${want[@]}"
