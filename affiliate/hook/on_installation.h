// The library's one export, called by a setup program while it installs.
#ifndef AFFILIATE_HOOK_ON_INSTALLATION_H_
#define AFFILIATE_HOOK_ON_INSTALLATION_H_

#if defined(_WIN32) && !defined(_WIN64)
#define AFFILIATE_CDECL __cdecl
#else
#define AFFILIATE_CDECL
#endif

extern "C" {

// Reads the affiliate stamp at the end of `setupPath` and, when there is one,
// writes registr.aff and then registr.htm into `targetDir`. Both arguments are
// NUL-terminated 8-bit strings in the ANSI code page. Nothing is reported:
// without a stamp, with a null or over-long argument or an empty `targetDir`,
// or when a file cannot be opened or created, the call returns having changed
// nothing.
void AFFILIATE_CDECL OnInstallation(const char* setupPath, const char* targetDir);

}  // extern "C"

#endif  // AFFILIATE_HOOK_ON_INSTALLATION_H_
