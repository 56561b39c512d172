#!/usr/bin/env bash
# Makes a throwaway certificate authority and a server certificate signed by it.
#   make-test-ca.sh DIR NAME...   NAME is a host name or an IP address (the first is the subject)
# Writes DIR/ca.pem, DIR/ca.key, DIR/server.pem (leaf then CA), DIR/server.key, valid for
# TEST_CA_DAYS days (default 2).
set -euo pipefail
dir=${1:?usage: make-test-ca.sh DIR NAME...}
shift
[ $# -ge 1 ] || { echo "usage: make-test-ca.sh DIR NAME..." >&2; exit 2; }
mkdir -p "$dir"
san=""
for name in "$@"; do
  if [[ $name =~ ^[0-9.]+$ || $name == *:* ]]; then san+="IP:$name,"; else san+="DNS:$name,"; fi
done
san=${san%,}
days=${TEST_CA_DAYS:-2}
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days "$days" \
  -subj "/CN=Nuvex Test CA" -keyout "$dir/ca.key" -out "$dir/ca.pem" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -subj "/CN=$1" -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
  -days "$days" -out "$dir/leaf.pem" \
  -extfile <(printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san") 2>/dev/null
cat "$dir/leaf.pem" "$dir/ca.pem" >"$dir/server.pem"
rm -f "$dir/server.csr" "$dir/leaf.pem" "$dir/ca.srl"
