#!/bin/sh
# Builds a baseline image the way a stage meets one: the update manager's files (the
# stand-in, or a placeholder, as its program; the rest small placeholders), signed RPM
# packages, self-extracting packages, their signature files and configuration
# directories, the bundle description and, for the older naming, the bundle database;
# beside it the trust files that make the packages and the update manager pass the
# program's checks, and a combined report that names every package as needing install.
#
#   mkbaseline.sh [options] OUTPUT_DIRECTORY
#     --naming debranded|older   build file "xup810_b25.txt" and "xup_*" programs (default),
#                                or "xup760_b12.txt" and "zqxup_*"
#     --layout packages|swpackages  package tree "packages/" (default) or "zq/swpackages/"
#     --xup PROGRAM              staged as the update manager's program (default: a placeholder)
#     --rpm NAME                 a signed RPM NAME-1.0-1.noarch.rpm (repeatable; default "alpha", "beta")
#     --vqexe NAME               a self-extracting package NAME.vqexe (repeatable; default "gamma")
#     --own VERSION-BUILD        the program's own package nuv-VERSION-BUILD.linux.x86_64.rpm
#     --database                 db/BaselineDB.pdb: the first RPM a self-discovery package
#     --filler COUNT MIB         COUNT more self-extracting packages of MIB MiB each
#     --nuv-cfg SOMETHING FILE   the program's configuration directory
#                                "zqnuv-1.0.1-SOMETHING.linux.x86_64_conf" holding FILE as "nuv_cfg.dat"
#                                (repeatable; SOMETHING is a plain word such as a build number)
#     --link PATH TARGET         PATH of the tree (such as "packages/x64/tunldriver") made a symbolic
#                                link to TARGET, after PATH's content moved there when TARGET does not
#                                exist yet (repeatable)
#     --special PATH fifo|zero   PATH of the tree (such as "packages/assets/XUPRegistryEN.json") made
#                                a FIFO, or a character device that reads as zeros (needs root)
#                                (repeatable)
#     --gnupg DIRECTORY          the signing key's home, made once and reused (default OUTPUT/gnupg)
#     --no-iso                   the tree alone
#
# OUTPUT_DIRECTORY/tree          the image's content
# OUTPUT_DIRECTORY/trust         "<KEY ID>.pub", "wpkUnsignedComponents.sha512", "xup<version>.sha512"
# OUTPUT_DIRECTORY/staging.json  the signing key's id and rpm key package
# OUTPUT_DIRECTORY/combined.xml  a combined report for the stand-in (sim/state/xup/stage/combined)
# OUTPUT_DIRECTORY/baseline.iso  the image (xorriso)
set -eu

die() {
    echo "mkbaseline.sh: $*" >&2
    exit 2
}

naming=debranded
layout=packages
xup=
rpms=
vqexes=
own=
database=no
filler_count=0
filler_mib=0
gnupg=
iso=yes
nuv_cfgs=$(mktemp)
links=$(mktemp)
specials=$(mktemp)
trap 'rm -f "$nuv_cfgs" "$links" "$specials"' EXIT
while [ $# -gt 0 ]; do
    case $1 in
    --naming) naming=${2:?}; shift 2 ;;
    --layout) layout=${2:?}; shift 2 ;;
    --xup) xup=${2:?}; shift 2 ;;
    --rpm) rpms="$rpms ${2:?}"; shift 2 ;;
    --vqexe) vqexes="$vqexes ${2:?}"; shift 2 ;;
    --own) own=${2:?}; shift 2 ;;
    --database) database=yes; shift ;;
    --filler) filler_count=${2:?}; filler_mib=${3:?}; shift 3 ;;
    --nuv-cfg)
        case ${2:?} in
        *[!A-Za-z0-9_.+-]* | -*) die "--nuv-cfg takes a plain word: $2" ;;
        esac
        [ -f "${3:?}" ] || die "--nuv-cfg: no file $3"
        printf '%s\n%s\n' "$2" "$3" >>"$nuv_cfgs"
        shift 3
        ;;
    --link)
        case ${2:?} in
        /* | *..* | -*) die "--link takes a path of the tree: $2" ;;
        esac
        printf '%s\n%s\n' "$2" "${3:?}" >>"$links"
        shift 3
        ;;
    --special)
        case ${2:?} in
        /* | *..* | -*) die "--special takes a path of the tree: $2" ;;
        esac
        case ${3:?} in
        fifo | zero) ;;
        *) die "--special makes a fifo or zero: $3" ;;
        esac
        printf '%s\n%s\n' "$2" "$3" >>"$specials"
        shift 3
        ;;
    --gnupg) gnupg=${2:?}; shift 2 ;;
    --no-iso) iso=no; shift ;;
    -*) die "unknown option $1" ;;
    *) break ;;
    esac
done
[ $# -eq 1 ] || die "usage: mkbaseline.sh [options] OUTPUT_DIRECTORY"
out=$1
[ -n "$rpms" ] || rpms=" alpha beta"
[ -n "$vqexes" ] || vqexes=" gamma"
for name in $rpms $vqexes; do
    case $name in
    *[!A-Za-z0-9_.+-]* | -*) die "a package name is a plain word: $name" ;;
    esac
done
case $naming in
debranded) prefix=; version=810; build=xup810_b25.txt ;;
older) prefix=zq; version=760; build=xup760_b12.txt ;;
*) die "--naming is debranded or older" ;;
esac
case $layout in
packages) root=packages ;;
swpackages) root=zq/swpackages ;;
*) die "--layout is packages or swpackages" ;;
esac

mkdir -p "$out"
out=$(cd "$out" && pwd)
tree=$out/tree
rm -rf "$tree" "$out/trust" "$out/rpmbuild" "$out/baseline.iso"
pkg=$tree/$root
mkdir -p "$pkg/x64" "$pkg/assets/signature" "$out/trust" "$out/rpmbuild"
[ -n "$gnupg" ] || gnupg=$out/gnupg
mkdir -p "$gnupg"
chmod 700 "$gnupg"
GNUPGHOME=$gnupg
export GNUPGHOME

# ---- The signing key, made once per home ----
uid="Baseline Signing <baseline@example.invalid>"
if ! gpg --batch --list-keys "$uid" >/dev/null 2>&1; then
    gpg --batch --pinentry-mode loopback --passphrase '' --quick-gen-key "$uid" rsa2048 sign never >/dev/null 2>&1
fi
keyline=$(gpg --batch --with-colons --list-keys "$uid" 2>/dev/null | grep '^pub:' | head -n 1)
longid=$(echo "$keyline" | cut -d: -f5)
created=$(echo "$keyline" | cut -d: -f6)
shortid=$(echo "$longid" | cut -c9-16 | tr 'A-F' 'a-f')
stamp=$(printf '%08x' "$created")
gpg --batch --armor --export "$uid" >"$out/trust/$(echo "$shortid" | tr 'a-f' 'A-F').pub"
printf '{\n  "knownSigningKeyIds": ["%s"],\n  "knownSigningKeyPackages": ["gpg-pubkey-%s-%s"]\n}\n' \
    "$shortid" "$shortid" "$stamp" >"$out/staging.json"

# ---- The update manager ----
placeholder() {
    printf '%s\n' "placeholder of $1" >"$2"
}
for file in zqoncfg libzqoncfg64.so "${prefix}xup_drop_table_x64" "${prefix}xup_migration_x64" \
    dorapi_cn.qm dorapi_en.qm dorapi_ja.qm masterdependency.xml platformdependency.xml; do
    placeholder "$file" "$pkg/$file"
done
echo "build $version" >"$pkg/$build"
if [ "$naming" = debranded ]; then
    archive=XUP_NUV_Logs_
else
    archive=ZQXUP_Logs_
fi
cat >"$pkg/gatherlogs.sh" <<EOF
#!/bin/sh
# The log gatherer's placeholder: one archive in its working directory, named on the output.
name=$archive\$(date +%Y%m%d-%H%M%S).tar.gz
tar -czf "\$name" --files-from /dev/null
echo "Logs are available at \$name"
EOF
chmod 755 "$pkg/gatherlogs.sh"
program=$pkg/x64/${prefix}xup_bin_x64
if [ -n "$xup" ]; then
    cp "$xup" "$program"
else
    printf '#!/bin/sh\necho "Nuvarro Manager 8.1.0"\n' >"$program"
fi
chmod 755 "$program"
placeholder service "$pkg/x64/${prefix}xup_service_x64"
placeholder library "$pkg/x64/libzqoncfg64.so"
if [ "$naming" = debranded ]; then
    mkdir -p "$pkg/x64/rest" "$pkg/x64/tunldriver/modules"
    for file in ombrixrest_tunl.so ombrixrest ombrixrest.conf redfish.conf; do
        placeholder "$file" "$pkg/x64/rest/$file"
    done
    placeholder driver "$pkg/x64/tunldriver/modules/tunl.ko"
fi
echo '{"Messages":{}}' >"$pkg/assets/XUPRegistryEN.json"
for file in xup_linux64.compsig xup_aggr_linux64.compsig; do
    placeholder "$file" "$pkg/assets/signature/$file"
done
(cd "$pkg" && sha512sum -- gatherlogs.sh "$build" "x64/${prefix}xup_bin_x64" "x64/${prefix}xup_service_x64" \
    x64/libzqoncfg64.so) >"$out/trust/xup$version.sha512"

# ---- Packages ----
top=$out/rpmbuild
rpm_package() { # name version release file
    recipe=$top/$1.rpmbuild
    printf 'Name: %s\nVersion: %s\nRelease: %s\nSummary: A package of a test baseline\nLicense: none\n' \
        "$1" "$2" "$3" >"$recipe"
    printf 'BuildArch: noarch\n%%description\nA package of a test baseline.\n%%files\n' >>"$recipe"
    rpmbuild -bb --quiet --define "_topdir $top" --define "_tmppath $top/tmp" --define "_dbpath $top/db" \
        "$recipe" >/dev/null 2>&1
    mv "$top/RPMS/noarch/$1-$2-$3.noarch.rpm" "$pkg/$4"
    rpmsign --addsign --define "_topdir $top" --define "__gpg $(command -v gpg)" --define "_gpg_name $longid" \
        --define "_gpg_sign_cmd_extra_args --batch --pinentry-mode loopback --passphrase ''" \
        "$pkg/$4" </dev/null >/dev/null 2>&1
    placeholder "signature of $4" "$pkg/${4%.rpm}.compsig"
}
component() { # file name version kind
    printf '<component><filename>%s</filename><name>%s</name><version>%s</version>' "$1" "$2" "$3" >>"$out/needs"
    printf '<installedversion></installedversion><reboot_required>No</reboot_required></component>\n' >>"$out/needs"
    printf '<component><filename>%s</filename><typeofcomponent>%s</typeofcomponent></component>\n' \
        "$1" "$4" >>"$out/inventory"
}
: >"$out/needs"
: >"$out/inventory"
for name in $rpms; do
    rpm_package "$name" 1.0 1 "$name-1.0-1.noarch.rpm"
    mkdir -p "$pkg/$name-1.0-1.noarch_conf"
    placeholder "configuration of $name" "$pkg/$name-1.0-1.noarch_conf/settings.cfg"
    component "$name-1.0-1.noarch.rpm" "$name" 1.0 Software
done
if [ -n "$own" ]; then
    rpm_package nuv "${own%-*}" "${own##*-}" "nuv-$own.linux.x86_64.rpm"
    component "nuv-$own.linux.x86_64.rpm" "Nuvarro Tools for RIzere ESXi" "${own%-*}" Software
fi
vqexe() { # name bytes
    head -c "$2" /dev/urandom >"$pkg/$1.vqexe"
    component "$1.vqexe" "$1" 2.0 Firmware
}
for name in $vqexes; do
    vqexe "$name" 4096
done
i=0
while [ "$i" -lt "$filler_count" ]; do
    i=$((i + 1))
    vqexe "filler$i" $((filler_mib * 1048576))
done
(cd "$pkg" && find . -maxdepth 1 -name '*.vqexe' | sed 's|^\./||' | sort | xargs -r sha512sum --) \
    >"$out/trust/wpkUnsignedComponents.sha512"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<bundle><version value="2026.03" revision="1"/></bundle>\n' \
    >"$pkg/bp2026.03.xml"
# The program's configuration directories: one word and one file per pair of lines.
while IFS= read -r something && IFS= read -r file; do
    conf=$pkg/zqnuv-1.0.1-$something.linux.x86_64_conf
    mkdir -p "$conf"
    cp -- "$file" "$conf/nuv_cfg.dat"
done <"$nuv_cfgs"

if [ "$database" = yes ]; then
    mkdir -p "$pkg/db"
    first=$(echo "$rpms" | awk '{print $1}')
    {
        echo 'CREATE TABLE CComponent (h_id_h_LONGLONG INTEGER, component_file_name_h_STRING TEXT);'
        echo 'CREATE TABLE CSWKey (attachable_id_h_LONGLONG INTEGER, sw_key_expected_path_h_STRING TEXT);'
        id=0
        for file in $(cd "$pkg" && find . -maxdepth 1 \( -name '*.rpm' -o -name '*.vqexe' \) | sed 's|^\./||' | sort); do
            id=$((id + 1))
            echo "INSERT INTO CComponent VALUES ($id, '$file');"
            if [ "$file" = "$first-1.0-1.noarch.rpm" ]; then
                echo "INSERT INTO CSWKey VALUES ($id, 'software:sd:$first');"
            else
                echo "INSERT INTO CSWKey VALUES ($id, 'software:installed:$file');"
            fi
        done
    } | sqlite3 "$pkg/db/BaselineDB.pdb"
fi

{
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<combinedreport>\n<updatetobeappliedreport><system>\n'
    printf '<has_failed_dependencies>false</has_failed_dependencies>\n'
    printf '<has_omitted_components>false</has_omitted_components>\n<needs_install>\n'
    cat "$out/needs"
    printf '</needs_install>\n</system></updatetobeappliedreport>\n<inventoryreport>\n'
    cat "$out/inventory"
    printf '</inventoryreport>\n</combinedreport>\n'
} >"$out/combined.xml"
rm -f "$out/needs" "$out/inventory"
rm -rf "$top"

# Links on the image, last: what they replace is already counted and signed.
while IFS= read -r path && IFS= read -r target; do
    if [ ! -e "$target" ] && [ -e "$tree/$path" ]; then
        mkdir -p "$(dirname -- "$target")"
        mv -- "$tree/$path" "$target"
    fi
    rm -rf -- "${tree:?}/$path"
    mkdir -p "$(dirname -- "$tree/$path")"
    ln -s -- "$target" "$tree/$path"
done <"$links"

# Entries that are no files, in the same way.
while IFS= read -r path && IFS= read -r kind; do
    rm -rf -- "${tree:?}/$path"
    mkdir -p "$(dirname -- "$tree/$path")"
    case $kind in
    fifo) mkfifo -- "$tree/$path" ;;
    zero) mknod -- "$tree/$path" c 1 5 || die "--special zero: mknod needs root" ;;
    esac
done <"$specials"

gpgconf --kill gpg-agent >/dev/null 2>&1 || true

if [ "$iso" = yes ]; then
    xorriso -as mkisofs -quiet -R -J -o "$out/baseline.iso" "$tree" >/dev/null 2>&1
fi
