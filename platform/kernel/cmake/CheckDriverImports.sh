#!/bin/sh
# Checks that a driver module imports only from the kernel layer and the C and C++ run
# times (and the sanitizers' run times in a sanitized build): every library it needs is
# one of those, and every symbol it leaves undefined is defined by one of them.
# Usage: CheckDriverImports.sh <module.so> <libkernel.so>
set -eu
module=$1
kernel=$2
allowed='^(libc|libm|libstdc\+\+|libgcc_s|ld-linux-x86-64|libasan|libubsan|libtsan)\.so'
kernel_name=$(basename "$kernel")
status=0

for needed in $(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    if [ "$needed" != "$kernel_name" ] && ! echo "$needed" | grep -Eq "$allowed"; then
        echo "$module needs $needed, outside the kernel layer and the run times"
        status=1
    fi
done

# The dynamic symbol tables are read with readelf, several times cheaper than nm (this
# runs once per module in every test run). Its columns: Num Value Size Type Bind Vis Ndx
# Name, the name with its version after an "@".
dynamic_symbols() { # file: "Bind Ndx Name" per symbol, the name without its version
    readelf --dyn-syms -W "$1" | awk '$1 ~ /^[0-9]+:$/ && NF >= 8 { sub(/@.*/, "", $8); print $5, $7, $8 }'
}

defined=$(mktemp)
trap 'rm -f "$defined"' EXIT
{
    dynamic_symbols "$kernel"
    ldd "$module" | awk '$2 == "=>" && $3 ~ /^\// { print $1, $3 } $1 ~ /^\// { print $1, $1 }' |
        while read -r name path; do
            if echo "$(basename "$name")" | grep -Eq "$allowed"; then dynamic_symbols "$path"; fi
        done
} | awk '$2 != "UND" { print $3 }' | sort -u > "$defined"

# Weak references may stay unresolved; only strong ones must be defined.
missing=$(dynamic_symbols "$module" | awk '$1 == "GLOBAL" && $2 == "UND" { print $3 }' | sort -u |
    comm -23 - "$defined")
if [ -n "$missing" ]; then
    echo "$module imports symbols the kernel layer and the run times do not define:"
    echo "$missing"
    status=1
fi
[ $status -eq 0 ] && echo "$module: imports only from the kernel layer and the run times"
exit $status
