#!/usr/bin/env bash
# Makes the one test certificate authority of the project and the certificates
# issued by it, into the folder given as the only argument:
#   ca.pem / ca.key                 the root (trust anchor for TLS and code signing)
#   server.pem / server.key         TLS server for localhost and 127.0.0.1
#   signer-maker.pem / .key         code signer carrying the maker's name
#   signer-other.pem / .key         code signer of another maker
#   signer-expired.pem / .key       the maker's name, validity long past
#   signer-notyet.pem / .key        the maker's name, validity far ahead
#   signer-selfsigned.pem / .key    the maker's name, not issued by the CA
#   intermediate.pem / .key         an intermediate CA issued by the root
#   signer-maker-inter.pem / .key   the maker's name, issued by the intermediate
#                                   (a chain of three certificates)
#   intermediate-sub.pem / .key     a CA issued by the intermediate, which may
#                                   issue no further CA (its path length is 0)
#   signer-maker-deep.pem / .key    the maker's name, issued by intermediate-sub:
#                                   a chain longer than the intermediate allows
#   deep-chain.pem                  intermediate-sub.pem followed by
#                                   intermediate.pem (to carry in a signature)
#   signer-server.pem / .key        the maker's name, for TLS servers only (not
#                                   for code signing)
#   server-expired.pem / .key       TLS server for localhost and 127.0.0.1,
#                                   validity long past
#   server-chain.pem                server.pem followed by ca.pem (key:
#                                   server.key)
#   server-othername.pem / .key     TLS server for another host name only
#                                   (other.invalid), not localhost
# Everything is made afresh each run; nothing here is a real secret.
set -euo pipefail
out=${1:?usage: make-test-ca.sh OUTDIR}
mkdir -p "$out"
cd "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

subj_maker="/O=Tarvo Systems, Inc./CN=Developer ID Application: Tarvo Systems, Inc."
subj_other="/O=Other Maker Ltd./CN=Developer ID Application: Other Maker Ltd."
# A name that holds the maker's without being it.
subj_lookalike="/O=Not Tarvo Systems Inc Ltd/CN=Developer ID Application: Not Tarvo Systems Inc Ltd"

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

issue_by() { # issuer name subject extfile [extra x509 args]
  local issuer=$1 name=$2 subj=$3 ext=$4; shift 4
  openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$work/$name.csr" -subj "$subj" 2>/dev/null
  openssl x509 -req -in "$work/$name.csr" -CA "$issuer.pem" -CAkey "$issuer.key" -CAcreateserial \
    -out "$name.pem" -extfile "$ext" "$@" 2>/dev/null
}
issue() { issue_by ca "$@"; }
issue server "/O=JRX Test/CN=localhost" "$work/server.ext" -days 3650
sed 's/^subjectAltName=.*/subjectAltName=DNS:other.invalid/' "$work/server.ext" > "$work/othername.ext"
issue server-othername "/O=JRX Test/CN=other.invalid" "$work/othername.ext" -days 3650
issue signer-maker "$subj_maker" "$work/signer.ext" -days 3650
issue signer-other "$subj_other" "$work/signer.ext" -days 3650
issue signer-lookalike "$subj_lookalike" "$work/signer.ext" -days 3650

cat > "$work/intermediate.ext" <<X
basicConstraints=critical,CA:TRUE,pathlen:0
keyUsage=critical,keyCertSign,cRLSign
X
issue intermediate "/O=JRX Test/CN=JRX Test Code Signing CA" "$work/intermediate.ext" -days 3650
issue_by intermediate signer-maker-inter "$subj_maker" "$work/signer.ext" -days 3650
issue_by intermediate intermediate-sub "/O=JRX Test/CN=JRX Test Code Signing Sub-CA" "$work/intermediate.ext" -days 3650
issue_by intermediate-sub signer-maker-deep "$subj_maker" "$work/signer.ext" -days 3650
# An issuer that carries the maker's name, signing for another maker.
issue intermediate-maker-named "/O=Tarvo Systems, Inc./CN=Tarvo Systems, Inc. Code Signing CA" \
  "$work/intermediate.ext" -days 3650
issue_by intermediate-maker-named signer-other-inter "$subj_other" "$work/signer.ext" -days 3650
issue signer-server "$subj_maker" "$work/server.ext" -days 3650

# Expired certificates need dates in the past, which only the ca command sets.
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
unique_subject = no
copy_extensions = none
[ any ]
organizationName = optional
commonName = supplied
[ signer ]
$(cat "$work/signer.ext")
[ server ]
$(cat "$work/server.ext")
X
issue_dated() { # name subject extensions-section start end
  local name=$1 subj=$2 section=$3 start=$4 end=$5
  openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$work/$name.csr" -subj "$subj" 2>/dev/null
  openssl ca -batch -config "$work/ca.cnf" -cert ca.pem -keyfile ca.key -in "$work/$name.csr" \
    -out "$name.pem" -startdate "$start" -enddate "$end" \
    -extensions "$section" -notext 2>/dev/null
}
issue_expired() { issue_dated "$1" "$2" "$3" 20200101000000Z 20210101000000Z; }
issue_expired signer-expired "$subj_maker" signer
issue_expired server-expired "/O=JRX Test/CN=localhost" server
issue_dated signer-notyet "$subj_maker" signer 20900101000000Z 20910101000000Z
cat server.pem ca.pem > server-chain.pem
cat intermediate-sub.pem intermediate.pem > deep-chain.pem

openssl req -x509 -newkey rsa:2048 -nodes -keyout signer-selfsigned.key -out signer-selfsigned.pem \
  -days 3650 -subj "$subj_maker" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
rm -f ca.srl intermediate.srl intermediate-sub.srl intermediate-maker-named.srl
