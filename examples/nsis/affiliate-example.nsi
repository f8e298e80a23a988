; A product installer that hands its affiliate stamp over to the product:
; it ships affiliate.dll and calls OnInstallation with the installer's own
; path and the install directory.
;
;   makensis -DAFFILIATE_DLL=path/to/affiliate.dll -DOUTFILE=$PWD/example-installer.exe affiliate-example.nsi
;
; (a relative OUTFILE is taken from the script's directory)
;
; Stamp the built installer afterwards (affiliate-stamp set example-installer.exe ID);
; the stamp follows the installer's data, which its integrity check ignores.

Unicode true
!ifndef AFFILIATE_DLL
  !define AFFILIATE_DLL "affiliate.dll"
!endif
!ifndef OUTFILE
  !define OUTFILE "example-installer.exe"
!endif

Name "Affiliate Example"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Affiliate Example"
RequestExecutionLevel user
CRCCheck force

Section "Install"
  SetOutPath "$INSTDIR"
  FileOpen $0 "$INSTDIR\product.txt" w
  FileWrite $0 "The product itself."
  FileClose $0

  ; The DLL goes to the installer's own temporary directory, which NSIS
  ; deletes when it exits.
  InitPluginsDir
  File "/oname=$PLUGINSDIR\affiliate.dll" "${AFFILIATE_DLL}"

  ; The DLL takes ANSI strings, in which a character the ANSI code page lacks
  ; becomes '?' and the path names no file. Short (8.3) names replace such
  ; characters, so both paths are passed in their short forms, which need
  ; the install directory to exist (SetOutPath above). A volume without
  ; short names gives an empty result or the long path, and the long path
  ; is passed then.
  GetFullPathName /SHORT $0 "$EXEPATH"
  StrCmp $0 "" 0 +2
    StrCpy $0 "$EXEPATH"
  GetFullPathName /SHORT $1 "$INSTDIR"
  StrCmp $1 "" 0 +2
    StrCpy $1 "$INSTDIR"
  ; m: 8-bit (ANSI) strings; ?c: cdecl, the caller pops the arguments;
  ; u: unload the DLL after the call.
  System::Call '"$PLUGINSDIR\affiliate.dll"::OnInstallation(m r0, m r1) ?cu'
SectionEnd
