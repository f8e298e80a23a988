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
  ; m: 8-bit (ANSI) strings; ?c: cdecl, the caller pops the arguments;
  ; u: unload the DLL after the call.
  System::Call '"$PLUGINSDIR\affiliate.dll"::OnInstallation(m "$EXEPATH", m "$INSTDIR") ?cu'
SectionEnd
