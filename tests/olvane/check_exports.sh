#!/bin/sh
# SPDX-License-Identifier: MIT
# Fails unless the library's dynamic symbol table defines exactly the five device
# functions: nothing else of ours may leak out.
set -eu
library=$1
expected='DIO_Configure
DIO_ReadAll
DIO_Write1
GetDevices
QueryDeviceInfo'
actual=$(nm -D --defined-only "$library" | awk '{ print $3 }' | sed 's/@.*//' | sort)
if [ "$actual" != "$expected" ]; then
    echo "libolvane exports:" >&2
    echo "$actual" >&2
    echo "expected exactly:" >&2
    echo "$expected" >&2
    exit 1
fi
for symbol in $expected; do
    if ! nm -D --defined-only "$library" | grep -q " T $symbol\$"; then
        echo "$symbol is not a function in the text section" >&2
        exit 1
    fi
done
soname=$(objdump -p "$library" | awk '$1 == "SONAME" { print $2 }')
if [ "$soname" != "libolvane.so.1" ]; then
    echo "SONAME is '$soname', expected libolvane.so.1" >&2
    exit 1
fi
echo "libolvane exports exactly the five device functions; SONAME $soname"
