#!/bin/sh
# Checks the rules a compiler does not: the project's sources are formatted by
# .clang-format, no header of a higher layer is included below it (the layers are
# listed in docs/DEVELOPING.md), and the shell scripts pass shellcheck. Prints every
# finding and exits 1 when there is one.
set -eu
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    FILES=$(git ls-files --cached --others --exclude-standard)
else
    FILES=$(find . -type f ! -path './build*' ! -path './.git/*' | sed 's|^\./||')
fi
failed=0

# ---- Formatting ----
SOURCES=$(printf '%s\n' "$FILES" | grep -E '^(bench|common|libs|service|sim|tests)/.*\.(cpp|h)$' || true)
for f in $SOURCES; do
    [ -f "$f" ] || continue
    if ! clang-format --dry-run -Werror "$f" >/dev/null 2>&1; then
        echo "format: $f differs from .clang-format (clang-format -i $f)"
        failed=1
    fi
done

# ---- Layers ----
# Each product folder is a layer; a file may include headers of its own folder and of
# the folders its layer lists. Tests may include anything; the simulator nothing of ours.
LAYERED=$(printf '%s\n' "$SOURCES" | grep -E '^(common/src|libs|service/src|sim/ombrix|sim/xup)/' || true)
HEADERS=$(printf '%s\n' "$LAYERED" | grep -E '\.h$' || true)
# shellcheck disable=SC2086
if ! awk -v headers="$HEADERS" '
function folder(path,    parts) {
    split(path, parts, "/")
    if (parts[1] == "common" || parts[1] == "service") return parts[1] "/" parts[3]
    if (parts[1] == "libs") return "libs/" parts[2]
    return "sim"
}
function rank(f) {
    if (f in ranks) return ranks[f]
    if (f ~ /^libs\//) return "libs"
    return ""
}
# May a file of folder from include a header of folder to?
function allowed(from, to,    rf, rt) {
    if (from == to) return 1
    rf = rank(from); rt = rank(to)
    if (rf == "" || rt == "") return -1
    if (from == "sim" || to == "sim") return 0
    if (rf == "libs") return to == "common/platform" || rt == "libs"
    if (from ~ /^common\//) return ((from, to) in below)
    if (from ~ /^service\//) return rt == "libs" || to ~ /^common\// || (to ~ /^service\// && rt < rf)
    return 0
}
BEGIN {
    n = split(headers, list, "\n")
    for (i = 1; i <= n; i++) {
        name = list[i]; sub(/.*\//, "", name)
        owner[name] = folder(list[i])
    }
    # The common libraries, each with what it may use.
    split("common/platform common/logger common/foundation common/hintent common/store common/crypto common/host",
          common, " ")
    for (i in common) ranks[common[i]] = "common"
    split("common/logger:common/platform common/foundation:common/platform common/foundation:common/logger " \
          "common/hintent:common/platform common/hintent:common/logger " \
          "common/store:common/platform common/store:common/logger common/store:common/foundation " \
          "common/store:common/hintent common/crypto:common/platform common/crypto:common/logger " \
          "common/crypto:common/foundation common/host:common/platform common/host:common/logger " \
          "common/host:common/foundation", pairs, " ")
    for (i in pairs) { split(pairs[i], p, ":"); below[p[1], p[2]] = 1 }
    # The service folders, lowest first.
    split("documents records redfishlib ombrixseven commands pages rvxadapter xuplogs taskqueue controller namespaces nuvmetadatainterface application zqxupadapter report commandexecutor staging deployment queuedupdate configuration reporting executorfactory zqtoolsapplication zqtools", service, " ")
    for (i in service) ranks["service/" service[i]] = i + 0
    ranks["sim"] = "sim"
}
/^[ \t]*#[ \t]*include[ \t]*"/ {
    name = $0; sub(/^[^"]*"/, "", name); sub(/".*/, "", name); sub(/.*\//, "", name)
    if (!(name in owner)) next
    from = folder(FILENAME); to = owner[name]
    verdict = allowed(from, to)
    if (verdict == -1) {
        printf "layers: %s:%d: %s or %s has no layer in tools/check.sh\n", FILENAME, FNR, from, to
        bad = 1
    } else if (!verdict) {
        printf "layers: %s:%d: %s may not include %s (%s)\n", FILENAME, FNR, from, name, to
        bad = 1
    }
}
END { exit bad }
' $LAYERED; then
    failed=1
fi

# ---- Shell scripts ----
SCRIPTS=$(printf '%s\n' "$FILES" | grep -E '(\.sh$|^\.ci/run$|^sim/bin/)' | grep -v '\.md$' || true)
# shellcheck disable=SC2086
if [ -n "$SCRIPTS" ] && ! shellcheck -x $SCRIPTS; then
    failed=1
fi

if [ "$failed" -ne 0 ]; then
    echo "tools/check.sh: findings above" >&2
    exit 1
fi
echo "tools/check.sh: formatting, layers and scripts are clean"
