#!/bin/sh
# The least a script would do for the queued items that bench_taskqueue gives the
# service, against the same simulator: for each item, curl reads it and its component
# record, downloads the package, marks the item "InProgress", unzip and the esxcli
# stand-in apply the bundle, and curl marks it "Complete". Run by the benchmark, which
# sets NUV_ROOT and PATH for the stand-in and the credentials in BENCH_CREDENTIALS.
# Arguments: PORT CA-FILE STAGING-DIRECTORY ITEMS
set -eu
port=$1
ca=$2
staging=$3
items=$4
base="https://127.0.0.1:$port"
mkdir -p "$staging"
request() { # curl arguments after the common ones; the credentials never reach argv
    printf 'user = "%s"\n' "$BENCH_CREDENTIALS" |
        curl -sS --fail --cacert "$ca" -K - "$@"
}
i=1
while [ "$i" -le "$items" ]; do
    name="comp$i"
    entry="$base/redfish/v1/UpdateService/UpdateTaskQueue/$i"
    request -o "$staging/item.json" "$entry"
    request -o "$staging/component.json" "$base/redfish/v1/c/$i"
    request -o "$staging/$name.zip" "$base/fwrepo/$name.zip"
    request -o /dev/null -X PATCH -H 'Content-Type: application/json' \
        -d '{"State":"InProgress","ResultLog":"!NUV!"}' "$entry"
    unzip -o -q "$staging/$name.zip" -d "$staging/$name"
    esxcli software component apply -d "$staging/$name/${name}_1.0-1.zip" >"$staging/$name.log" 2>&1
    request -o /dev/null -X PATCH -H 'Content-Type: application/json' \
        -d '{"State":"Complete","Result":{"MessageId":"Success"}}' "$entry"
    rm -rf "${staging:?}/$name" "${staging:?}/$name.zip"
    i=$((i + 1))
done
