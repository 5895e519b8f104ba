# shellcheck shell=sh
# Sourced by the scripts that build before they run something: the build's output goes
# to a log file, which is printed only when a step fails.

# build_logged LOG COMMAND...: appends the command's output to LOG; on failure prints
# LOG to standard error and ends the script with status 1.
build_logged() {
    build_log=$1
    shift
    if ! "$@" >>"$build_log" 2>&1; then
        echo "Build failed; its output, kept in $build_log:" >&2
        cat "$build_log" >&2
        exit 1
    fi
}
