#!/usr/bin/env bash
# Makes the extra TLS certificates the fixture server can present, issued by
# the test CA: OUTDIR CADIR
#   server-expired.pem / .key   localhost and 127.0.0.1, validity long past
#   server-chain.pem            the CA's server certificate followed by the CA
#                               certificate (key: CADIR/server.key)
set -euo pipefail
out=${1:?usage: make-tls-variants.sh OUTDIR CADIR}
ca=${2:?usage: make-tls-variants.sh OUTDIR CADIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/db/new"
: > "$work/db/index.txt"
echo 01 > "$work/db/serial"
cat > "$work/ca.cnf" <<X
[ ca ]
default_ca = test
[ test ]
dir = $work/db
database = \$dir/index.txt
new_certs_dir = \$dir/new
serial = \$dir/serial
default_md = sha256
policy = any
copy_extensions = none
[ any ]
organizationName = optional
commonName = supplied
[ server ]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1
X
openssl req -newkey rsa:2048 -nodes -keyout "$out/server-expired.key" -out "$work/expired.csr" \
  -subj "/O=JRX Test/CN=localhost" 2>/dev/null
openssl ca -batch -config "$work/ca.cnf" -cert "$ca/ca.pem" -keyfile "$ca/ca.key" \
  -in "$work/expired.csr" -out "$out/server-expired.pem" \
  -startdate 20200101000000Z -enddate 20210101000000Z -extensions server -notext 2>/dev/null
cat "$ca/server.pem" "$ca/ca.pem" > "$out/server-chain.pem"
