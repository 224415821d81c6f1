; The Windows installer: the programs and what windeployqt gathered beside them, for the user
; alone (no administrator rights). Trelvik keeps config.dat beside its executable, so it is
; installed where the user may write: %LOCALAPPDATA%\Programs\Trelvik, not Program Files.
;   makensis -DSTAGING=<folder> [-DVERSION=1.0] [-DOUTFILE=trelvik-setup.exe] trelvik.nsi
; <folder> holds trelvik.exe, trelvik-record.exe and windeployqt's output (README.md, "Windows").
Unicode true
SetCompressor /SOLID lzma

!ifndef STAGING
  !error "Give the folder to install: makensis -DSTAGING=<folder> trelvik.nsi"
!endif
!ifndef VERSION
  !define VERSION "1.0"
!endif
!ifndef OUTFILE
  !define OUTFILE "trelvik-${VERSION}-setup.exe"
!endif
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Trelvik"

Name "Trelvik ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Trelvik"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel user

!include "MUI2.nsh"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Trelvik"
  SetOutPath "$INSTDIR"
  File /r "${STAGING}/*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\Trelvik"
  CreateShortcut "$SMPROGRAMS\Trelvik\Trelvik.lnk" "$INSTDIR\trelvik.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Trelvik"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; The programs and Qt's files go; config.dat and the user's captures beside them stay, and so
  ; does the folder if they are there.
  Delete "$INSTDIR\*.exe"
  Delete "$INSTDIR\*.dll"
  Delete "$INSTDIR\qt.conf"
  Delete "$INSTDIR\README.md"
  !macro RemoveQtFolder name
    RMDir /r "$INSTDIR\${name}"
  !macroend
  !insertmacro RemoveQtFolder "platforms"
  !insertmacro RemoveQtFolder "styles"
  !insertmacro RemoveQtFolder "imageformats"
  !insertmacro RemoveQtFolder "iconengines"
  !insertmacro RemoveQtFolder "generic"
  !insertmacro RemoveQtFolder "networkinformation"
  !insertmacro RemoveQtFolder "tls"
  !insertmacro RemoveQtFolder "translations"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Trelvik\Trelvik.lnk"
  RMDir "$SMPROGRAMS\Trelvik"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
