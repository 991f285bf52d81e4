#!/usr/bin/env bash
# Makes the one test certificate authority of the project and the certificates
# issued by it, into the folder given as the only argument:
#   ca.pem / ca.key                 the root (trust anchor for TLS and code signing)
#   server.pem / server.key         TLS server for localhost and 127.0.0.1
#   signer-maker.pem / .key         code signer carrying the maker's name
#   signer-other.pem / .key         code signer of another maker
#   signer-expired.pem / .key       the maker's name, validity long past
#   signer-selfsigned.pem / .key    the maker's name, not issued by the CA
#   intermediate.pem / .key         an intermediate CA issued by the root
#   signer-maker-inter.pem / .key   the maker's name, issued by the intermediate
#                                   (a chain of three certificates)
#   signer-server.pem / .key        the maker's name, for TLS servers only (not
#                                   for code signing)
# Everything is made afresh each run; nothing here is a real secret.
set -euo pipefail
out=${1:?usage: make-test-ca.sh OUTDIR}
mkdir -p "$out"
cd "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

subj_maker="/O=Tarvo Systems, Inc./CN=Developer ID Application: Tarvo Systems, Inc."
subj_other="/O=Other Maker Ltd./CN=Developer ID Application: Other Maker Ltd."

openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 \
  -subj "/O=JRX Test/CN=JRX Test Root CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

cat > "$work/server.ext" <<X
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1
X
cat > "$work/signer.ext" <<X
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
X

issue() { # name subject extfile [extra x509 args]
  local name=$1 subj=$2 ext=$3; shift 3
  openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$work/$name.csr" -subj "$subj" 2>/dev/null
  openssl x509 -req -in "$work/$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial \
    -out "$name.pem" -extfile "$ext" "$@" 2>/dev/null
}
issue server "/O=JRX Test/CN=localhost" "$work/server.ext" -days 3650
issue signer-maker "$subj_maker" "$work/signer.ext" -days 3650
issue signer-other "$subj_other" "$work/signer.ext" -days 3650

cat > "$work/intermediate.ext" <<X
basicConstraints=critical,CA:TRUE,pathlen:0
keyUsage=critical,keyCertSign,cRLSign
X
issue intermediate "/O=JRX Test/CN=JRX Test Code Signing CA" "$work/intermediate.ext" -days 3650
openssl req -newkey rsa:2048 -nodes -keyout signer-maker-inter.key -out "$work/inter.csr" \
  -subj "$subj_maker" 2>/dev/null
openssl x509 -req -in "$work/inter.csr" -CA intermediate.pem -CAkey intermediate.key -CAcreateserial \
  -out signer-maker-inter.pem -extfile "$work/signer.ext" -days 3650 2>/dev/null
issue signer-server "$subj_maker" "$work/server.ext" -days 3650

# An expired signer needs dates in the past, which only the ca command sets.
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
[ signer ]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
X
openssl req -newkey rsa:2048 -nodes -keyout signer-expired.key -out "$work/expired.csr" -subj "$subj_maker" 2>/dev/null
openssl ca -batch -config "$work/ca.cnf" -cert ca.pem -keyfile ca.key -in "$work/expired.csr" \
  -out signer-expired.pem -startdate 20200101000000Z -enddate 20210101000000Z \
  -extensions signer -notext 2>/dev/null

openssl req -x509 -newkey rsa:2048 -nodes -keyout signer-selfsigned.key -out signer-selfsigned.pem \
  -days 3650 -subj "$subj_maker" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
rm -f ca.srl intermediate.srl
