; The example installer without its short-path step: it passes $EXEPATH and
; $INSTDIR to the DLL as they are, so that a test shows what that step fixes.
;
;   makensis -DAFFILIATE_DLL=path/to/affiliate.dll -DOUTFILE=$PWD/long-path-installer.exe long-path-installer.nsi

Unicode true
Name "Affiliate Example, long paths"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Affiliate Example"
RequestExecutionLevel user
CRCCheck force

Section "Install"
  SetOutPath "$INSTDIR"
  FileOpen $0 "$INSTDIR\product.txt" w
  FileWrite $0 "The product itself."
  FileClose $0

  InitPluginsDir
  File "/oname=$PLUGINSDIR\affiliate.dll" "${AFFILIATE_DLL}"
  System::Call '"$PLUGINSDIR\affiliate.dll"::OnInstallation(m "$EXEPATH", m "$INSTDIR") ?cu'
SectionEnd
