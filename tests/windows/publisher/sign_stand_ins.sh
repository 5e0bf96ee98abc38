#!/usr/bin/env bash
# Makes the signed stand-in installers of the publisher check's tests from one unsigned program:
#   sign_stand_ins.sh PROGRAM.exe OUT_DIR
# A test root certificate (test-root.cer, DER) with two code-signing certificates under it
# ("Quendra Labs (test)" and "Someone Else Ltd"), and a third "Quendra Labs (test)" under a root of
# its own that nobody trusts. In OUT_DIR:
#   signed.exe                 signed by "Quendra Labs (test)"
#   unsigned.exe               the program as built
#   other-publisher.exe        signed by "Someone Else Ltd"
#   changed-after-signing.exe  signed.exe with bytes of its text changed afterwards
#   untrusted-root.exe         signed by the "Quendra Labs (test)" of the untrusted root
#   self-made-root.exe         the same, with that root itself carried in the signature
# Everything is made anew, keys included: nothing here signs anything beyond these tests.
set -euo pipefail
program=$1
out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

root() { # root NAME
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -keyout "$work/$1.key" -out "$work/$1.crt" \
    -subj "/CN=$1" -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    2>/dev/null
}
leaf() { # leaf FILE COMMON_NAME ROOT
  openssl req -newkey rsa:2048 -nodes -keyout "$work/$1.key" -out "$work/$1.csr" -subj "/CN=$2/O=$2" 2>/dev/null
  printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
    >"$work/$1.ext"
  openssl x509 -req -sha256 -days 3650 -in "$work/$1.csr" -CA "$work/$3.crt" -CAkey "$work/$3.key" \
    -CAcreateserial -extfile "$work/$1.ext" -out "$work/$1.crt" 2>/dev/null
}
sign() { # sign LEAF OUT [osslsigncode options...]
  local leaf=$1 name=$2
  shift 2
  rm -f "$out/$name"
  osslsigncode sign -certs "$work/$leaf.crt" -key "$work/$leaf.key" -h sha256 -n "Stand-in installer" "$@" \
    -in "$program" -out "$out/$name" >/dev/null
}

root "Quendra Test Root"
root "Untrusted Test Root"
leaf publisher "Quendra Labs (test)" "Quendra Test Root"
leaf other "Someone Else Ltd" "Quendra Test Root"
leaf stranger "Quendra Labs (test)" "Untrusted Test Root"
openssl x509 -in "$work/Quendra Test Root.crt" -outform DER -out "$out/test-root.cer"

sign publisher signed.exe
sign other other-publisher.exe
sign stranger untrusted-root.exe
sign stranger self-made-root.exe -ac "$work/Untrusted Test Root.crt"
cp "$program" "$out/unsigned.exe"
# The same length, so only the bytes differ: what the signature's digest must catch.
LC_ALL=C perl -pe 's/as signed/CHANGED!!/' "$out/signed.exe" >"$out/changed-after-signing.exe"
cmp -s "$out/signed.exe" "$out/changed-after-signing.exe" && { echo "the text to change was not found" >&2; exit 1; }
exit 0
