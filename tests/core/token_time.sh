#!/bin/sh
# Prints the time of the RFC 3161 time stamp on an image's first signature, in
# seconds since 1970, as pefile and OpenSSL's own tools find it: the reference
# the signature reader is checked against. Prints nothing without one.
set -eu
[ $# -eq 1 ] || { echo "usage: $0 IMAGE" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$1" "$work/signature.der" <<'PY'
import struct, sys, pefile
table = pefile.PE(sys.argv[1], fast_load=True).OPTIONAL_HEADER.DATA_DIRECTORY[4]
data = open(sys.argv[1], "rb").read()
length = struct.unpack_from("<I", data, table.VirtualAddress)[0]
open(sys.argv[2], "wb").write(data[table.VirtualAddress + 8:table.VirtualAddress + length])
PY
# The token is the first SEQUENCE after the attribute's type.
offset=$(openssl asn1parse -inform DER -in "$work/signature.der" |
  awk '/:1\.3\.6\.1\.4\.1\.311\.3\.3\.1$/ {found = 1; next}
       found && /SEQUENCE/ {split($1, at, ":"); print at[1]; exit}')
[ -n "$offset" ] || exit 0
openssl asn1parse -inform DER -in "$work/signature.der" -strparse "$offset" -noout -out "$work/token.der"
# Its content, the TSTInfo, whose one GeneralizedTime at the top level is genTime.
openssl cms -verify -noverify -binary -inform DER -in "$work/token.der" -out "$work/info.der" 2>/dev/null
when=$(openssl asn1parse -inform DER -in "$work/info.der" |
  sed -n 's/.*d=1 .*GENERALIZEDTIME *:\([0-9]\{8\}\)\([0-9]\{2\}\)\([0-9]\{2\}\)\([0-9]\{2\}\).*/\1 \2:\3:\4/p')
date -u -d "$when UTC" +%s
