#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# "Blend with Tessary" as each file manager runs it, from an installed tree: the Nautilus script
# that the installed tessary-open writes, Dolphin's service menu and Thunar's custom action, each
# started on a selection the way its file manager starts it. The installed tessary-open runs a
# stand-in editor beside it that keeps the job it is given.
# Usage: file_managers_test.sh INSTALLED_PREFIX PHOTO_MAKER
set -uo pipefail
prefix=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin" "$scratch/data"
cp "$prefix/bin/tessary-open" "$scratch/bin/"
cat >"$scratch/bin/tessary" <<'EDITOR'
#!/bin/sh
cp "$1" "${0%/*}/job.json"
printf '%s' /saved/composite.tif >"$(dirname "$1")/receipt"
EDITOR
chmod +x "$scratch/bin/tessary"
# Photos with awkward names: a space, a leading dash, a quote.
"$2" "$scratch/sample" >/dev/null || exit 1
photos="$scratch/sample/photos"
names=("a b.jpg" "-c.jpg" "d'e.jpg")
i=0
for photo in "$photos"/*.jpg; do
    [ $i -lt ${#names[@]} ] && mv "$photo" "$photos/${names[$i]}"
    i=$((i + 1))
done

failures=0
# The selection's photos must reach the editor's job, in order, as absolute paths.
check() {
    local what=$1 output=$2 status=$3 expected
    if [ "$status" -ne 0 ] || [ "$output" != /saved/composite.tif ]; then
        echo "$what: status $status, printed \"$output\"" >&2
        failures=$((failures + 1))
        return
    fi
    for name in "${names[@]}"; do
        expected=$(printf '"path": "%s"' "$photos/$name" | sed 's/\\/\\\\/g')
        if ! grep -qF "$expected" "$scratch/bin/job.json"; then
            echo "$what: the job does not hold $photos/$name:" >&2
            cat "$scratch/bin/job.json" >&2
            failures=$((failures + 1))
        fi
    done
    rm -f "$scratch/bin/job.json"
}

# Nautilus: the user installs the script, which Nautilus runs in the folder of the selection
# with the selected names as arguments.
installed=$(XDG_DATA_HOME="$scratch/data" "$scratch/bin/tessary-open" --install-nautilus-script)
script="$scratch/data/nautilus/scripts/Blend with Tessary"
if [ "$installed" != "Installed $script" ] || [ ! -x "$script" ]; then
    echo "nautilus: --install-nautilus-script printed \"$installed\"" >&2
    failures=$((failures + 1))
else
    output=$(cd "$photos" && "$script" "${names[@]}" 2>&1)
    check nautilus "$output" $?
fi

# Dolphin: the service menu's command, %F replaced by the selection's paths, each one word.
menu="$prefix/share/kio/servicemenus/org.tessary.Tessary.blend.desktop"
exec_line=$(sed -n 's/^Exec=//p' "$menu")
read -ra command <<<"${exec_line% %F}"
output=$(PATH="$scratch/bin:$PATH" "${command[@]}" "${names[@]/#/$photos/}" 2>&1)
check dolphin "$output" $?
grep -q '^X-KDE-MinNumberOfUrls=2$' "$menu" || {
    echo "dolphin: the service menu does not ask for two photos" >&2
    failures=$((failures + 1))
}

# Thunar: the action's command line, %F replaced by the quoted paths, run as a command line.
action="$prefix/share/tessary/thunar/blend-with-tessary.uca.xml"
line=$(sed -n 's:.*<command>\(.*\)</command>.*:\1:p' "$action")
quoted=""
for name in "${names[@]}"; do quoted+=" $(printf '%q' "$photos/$name")"; done
output=$(PATH="$scratch/bin:$PATH" sh -c "${line/ %F/$quoted}" 2>&1)
check thunar "$output" $?

exit $((failures > 0))
