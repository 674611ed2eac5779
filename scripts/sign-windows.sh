#!/bin/bash
# Signs Windows programs and installers in place (Authenticode, SHA-256)
# with osslsigncode, from the certificate and key that the environment
# names; scripts/windows.sh signs through it when they are given:
#
#   ZELVO_SIGN_CERT=cert.pem ZELVO_SIGN_KEY=key.pem scripts/windows.sh
#
#   ZELVO_SIGN_CERT       the code-signing certificate (PEM or DER), with
#                         its chain
#   ZELVO_SIGN_KEY        its private key
#   ZELVO_SIGN_PASS_FILE  a file holding the key's passphrase (optional)
#   ZELVO_SIGN_TIMESTAMP  a time-stamping service's URL (optional; a
#                         signature without one ends with the certificate)
#
#   scripts/sign-windows.sh FILE...
set -euo pipefail
: "${ZELVO_SIGN_CERT:?ZELVO_SIGN_CERT must name the signing certificate}"
: "${ZELVO_SIGN_KEY:?ZELVO_SIGN_KEY must name the private key of the certificate}"
options=(-certs "$ZELVO_SIGN_CERT" -key "$ZELVO_SIGN_KEY" -h sha256 -n "Zelvo Searcher")
[ -n "${ZELVO_SIGN_PASS_FILE:-}" ] && options+=(-readpass "$ZELVO_SIGN_PASS_FILE")
[ -n "${ZELVO_SIGN_TIMESTAMP:-}" ] && options+=(-ts "$ZELVO_SIGN_TIMESTAMP")
for file in "$@"; do
    rm -f "$file.signed"
    if ! osslsigncode sign "${options[@]}" -in "$file" -out "$file.signed" >/dev/null; then
        rm -f "$file.signed"
        echo "Signing $file failed" >&2
        exit 1
    fi
    mv -f "$file.signed" "$file"
done
