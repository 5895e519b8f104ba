#!/bin/sh
# Packs the program's message registry, data/NUVRegistryEN_Redfish.json (the one source
# of its texts), into the four gzip registries the program uploads to the controller:
# the same messages, with the legacy interface's id and the Japanese language code where
# those differ. Run after changing the JSON; tests/service/report checks that they match.
set -eu
cd "$(dirname "$0")/../data"

pack() { # <target> <id> <language>
    sed -e "s/^  \"Id\": \"nuvreg.v6_6_0\",\$/  \"Id\": \"$2\",/" \
        -e "s/^  \"Language\": \"en\",\$/  \"Language\": \"$3\",/" NUVRegistryEN_Redfish.json | gzip -n -9 >"$1.tmp"
    mv "$1.tmp" "$1"
}

pack NUVRegistryEN_Redfish_zipped.json_gz nuvreg.v6_6_0 en
pack NUVRegistryEN_Legacy_zipped.json.gz nuvreg.6.6.0 en
pack NUVRegistryJP_Redfish_zipped.json_gz nuvreg.v6_6_0 jp
pack NUVRegistryJP_Legacy_zipped.json.gz nuvreg.6.6.0 jp
