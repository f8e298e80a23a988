// A second verifier beside osslsigncode: the system's own WinVerifyTrust
// (Wine's, here) checks a file's Authenticode digest and PKCS#7 structure
// without OpenSSL, and the signer's unauthenticated attributes are listed by
// OID. Usage: trust_verify FILE
// Prints "result 0x...: NAME" and one "unauthenticated OID" line each; exits
// 0 when the digest and the structure hold (an untrusted test root is fine:
// the chain is checked after them), 1 otherwise.
#include <windows.h>
// clang-format off: wintrust needs windows.h first.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
// clang-format on

#include <cstdio>
#include <string>
#include <vector>

namespace {

const char* NameOf(LONG result) {
  switch (static_cast<HRESULT>(result)) {
    case ERROR_SUCCESS:
      return "ok";
    case CERT_E_UNTRUSTEDROOT:
      return "untrusted root";
    case CERT_E_CHAINING:
      return "chain not built";
    case TRUST_E_BAD_DIGEST:
      return "bad digest";
    case TRUST_E_NOSIGNATURE:
      return "no signature";
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
      return "subject form unknown";
    case TRUST_E_PROVIDER_UNKNOWN:
      return "provider unknown";
    case CRYPT_E_ASN1_BADTAG:
      return "bad ASN.1 tag";
    case CRYPT_E_ASN1_CORRUPT:
      return "corrupt ASN.1";
    default:
      return "other";
  }
}

LONG VerifyTrust(const std::wstring& path) {
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = path.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return result;
}

void ListUnauthenticatedAttributes(const std::wstring& path) {
  HCERTSTORE store = nullptr;
  HCRYPTMSG message = nullptr;
  if (CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(),
                       CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY, 0,
                       nullptr, nullptr, nullptr, &store, &message, nullptr) == FALSE) {
    std::printf("no embedded PKCS#7 (error %lu)\n", GetLastError());
    return;
  }
  DWORD signers = 0;
  DWORD size = sizeof signers;
  CryptMsgGetParam(message, CMSG_SIGNER_COUNT_PARAM, 0, &signers, &size);
  for (DWORD signer = 0; signer < signers; ++signer) {
    size = 0;
    if (CryptMsgGetParam(message, CMSG_SIGNER_UNAUTH_ATTR_PARAM, signer, nullptr, &size) == FALSE) {
      continue;  // none
    }
    std::vector<BYTE> buffer(size);
    if (size < sizeof(CRYPT_ATTRIBUTES) ||
        CryptMsgGetParam(message, CMSG_SIGNER_UNAUTH_ATTR_PARAM, signer, buffer.data(), &size) ==
            FALSE) {
      continue;
    }
    const auto* attributes = reinterpret_cast<const CRYPT_ATTRIBUTES*>(buffer.data());
    for (DWORD i = 0; i < attributes->cAttr; ++i) {
      std::printf("unauthenticated %s\n", attributes->rgAttr[i].pszObjId);
    }
  }
  CryptMsgClose(message);
  CertCloseStore(store, 0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: trust_verify FILE\n", stderr);
    return 2;
  }
  const LONG result = VerifyTrust(argv[1]);
  std::printf("result 0x%08lX: %s\n", static_cast<unsigned long>(result), NameOf(result));
  ListUnauthenticatedAttributes(argv[1]);
  const auto code = static_cast<HRESULT>(result);
  return code == ERROR_SUCCESS || code == CERT_E_UNTRUSTEDROOT || code == CERT_E_CHAINING ? 0 : 1;
}
