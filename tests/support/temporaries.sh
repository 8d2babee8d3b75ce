#!/usr/bin/env bash
# Lists the test programs' folders of one build in /tmp and /dev/shm before a run of the tests,
# and after it names those the run left behind.
#   temporaries.sh before <tag> <list>   writes the folders there now to list
#   temporaries.sh after <tag> <list>    fails when a folder not in list is there, unless it was
#                                        kept by a failed test (it holds a "kept-*" folder)
set -euo pipefail
export LC_ALL=C
mode=$1 tag=$2 list=$3

folders() {
    local place
    for place in /tmp /dev/shm; do
        [ -d "$place" ] || continue
        # Other runs' entries may vanish while they are listed; that is no failure of this one.
        find "$place" -mindepth 1 -maxdepth 1 -name "vxtest-$tag-*" -print 2>/dev/null || true
    done | sort
}

case $mode in
before)
    folders >"$list.tmp"
    mv "$list.tmp" "$list"
    ;;
after)
    touch "$list"
    left=0
    while IFS= read -r folder; do
        kept=$(find "$folder" -mindepth 1 -maxdepth 1 -name 'kept-*' -print 2>/dev/null || true)
        if [ -n "$kept" ]; then
            echo "kept by a failed test: $folder"
            sed 's/^/    /' <<<"$kept"
        else
            echo "left behind: $folder"
            left=1
        fi
    done < <(comm -13 "$list" <(folders))
    exit $left
    ;;
*)
    echo "usage: temporaries.sh before|after <tag> <list>" >&2
    exit 2
    ;;
esac
