#!/bin/sh
# Stand-in for the update manager's log gatherer: packs "the logs" into one archive in
# its working directory and prints the archive's name, as the program expects of it.
# shellcheck source=sim/bin/simlib.sh
. "${0%/*}/simlib.sh"
sim_record_call "$@"
sim_forced_delay ""
sim_forced_exit ""
if ! sim_inside_root "$PWD/"; then
    echo "gatherlogs.sh: working directory outside NUV_ROOT" >&2
    exit 2
fi
name=$(sim_state name "XUP_NUV_Logs_20260101-000000.tar.gz")
if [ -f "$SIM_STATE/output" ]; then
    cat "$SIM_STATE/output"
else
    if ! sim_plain_name "$name"; then
        echo "gatherlogs.sh: archive name is not a plain file name" >&2
        exit 2
    fi
    if [ -f "$SIM_STATE/archive" ]; then
        cat "$SIM_STATE/archive" >"$name"
    else
        printf 'gathered logs: %s\n' "$*" >"$name"
    fi
    printf 'Collecting logs ...\nLogs are available at %s\n' "$name"
fi
exit "$(sim_state status 0)"
