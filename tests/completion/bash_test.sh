#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The bash completion of tessary-compose, driven the way bash drives it on a Tab press.
# Usage: bash_test.sh BASH_COMPLETION_SCRIPT COMPLETION_FILE
set -uo pipefail
source "$1"
source "$2"
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" && touch a.NEF b.tif c.heic notes.txt job.json && mkdir photos

# The sorted candidates for the command line typed so far (the last word may be empty).
candidates() {
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    read -ra COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _tessary_compose tessary-compose "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort | xargs
}

failures=0
expect() {
    local got
    got=$(candidates "$1")
    if [ "$got" != "$2" ]; then
        echo "\"$1\" completes to \"$got\", expected \"$2\"" >&2
        failures=$((failures + 1))
    fi
}
expect "tessary-compose --for" "--format"
expect "tessary-compose --format " "dng jpeg tiff"
expect "tessary-compose --white-edges " "nearby off reference"
expect "tessary-compose --reference-" "--reference-in-blend"
expect "tessary-compose --mode " "clipped darken focus fuse hdr lighten mean median"
expect "tessary-compose --mode f" "focus fuse"
expect "tessary-compose --mode m" "mean median"
expect "tessary-compose --align " "a.NEF b.tif c.heic homography job.json photos similarity"
expect "tessary-compose --align h" "homography"
expect "tessary-compose --kappa " ""
expect "tessary-compose --match" "--match-exposure"
expect "tessary-compose --" "-- --align --format --help --job --kappa --match-exposure --mode --opacity --out --reference --reference-in-blend --replace --version --white-edges"
expect "tessary-compose " "a.NEF b.tif c.heic job.json photos"
expect "tessary-compose --out x.tif " "a.NEF b.tif c.heic job.json photos"
expect "tessary-compose --out " "b.tif photos"
expect "tessary-compose --job " "a.NEF b.tif c.heic job.json notes.txt photos"
exit $((failures > 0))
