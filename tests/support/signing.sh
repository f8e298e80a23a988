# Sourced by the shell tests that sign: a code-signing certificate and a
# timestamp authority of the test's own, made in the current directory, and
# osslsigncode to sign and verify with them.

make_signers() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=affiliate test signer" \
    -addext "extendedKeyUsage=codeSigning" -keyout signer.key -out signer.pem 2>/dev/null &&
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=affiliate test TSA" \
      -addext "basicConstraints=CA:FALSE" -addext "keyUsage=critical,digitalSignature" \
      -addext "extendedKeyUsage=critical,timeStamping" -keyout tsa.key -out tsa.pem 2>/dev/null
}

sign() {  # sign IN OUT
  osslsigncode sign -certs signer.pem -key signer.key -n "affiliate test" -in "$1" -out "$2"
}

sign_timestamped() {  # sign_timestamped IN OUT
  osslsigncode sign -certs signer.pem -key signer.key -n "affiliate test" \
    -TSA-certs tsa.pem -TSA-key tsa.key -in "$1" -out "$2"
}

# verifies FILE [EXTRA_ARGS]: osslsigncode's verdict, its output in verify.log.
verifies() {
  local file=$1
  shift
  osslsigncode verify -in "$file" -CAfile signer.pem "$@" >verify.log 2>&1
  local status=$?
  cat verify.log
  [[ $status -eq 0 ]] && grep -q "^Signature verification: ok" verify.log
}
