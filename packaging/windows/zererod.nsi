; The Windows installer: both programs, the README and the licence, a Start
; menu entry for the window, an uninstaller, and zererod-convert.exe on the
; user's PATH only when asked (the component, or /ADDTOPATH on a silent
; install). Built by scripts/package-windows.sh with
;   makensis -DVERSION=... -DBIN_DIR=... -DSOURCE_DIR=... -DOUT_FILE=... zererod.nsi

; A 64-bit installer for 64-bit programs (and for Wine prefixes without 32-bit support).
Target amd64-unicode
SetCompressor /SOLID lzma

!include "FileFunc.nsh"
!include "Sections.nsh"
!include "WinMessages.nsh"
!include "WordFunc.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Zererod"

Name "Zererod ${VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\Zererod"
RequestExecutionLevel admin
ShowInstDetails show

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Zererod (required)" SecMain
    SectionIn RO
    SetOutPath "$INSTDIR"
    File "${BIN_DIR}\zererod.exe"
    File "${BIN_DIR}\zererod-convert.exe"
    File "/oname=README.md" "${SOURCE_DIR}\README.md"
    File "/oname=LICENSE.txt" "${SOURCE_DIR}\LICENSE"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateDirectory "$SMPROGRAMS\Zererod"
    CreateShortcut "$SMPROGRAMS\Zererod\Zererod.lnk" "$INSTDIR\zererod.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Zererod"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "the Zererod project"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Off unless asked for: the user's PATH is theirs.
Section /o "Add zererod-convert to your PATH" SecPath
    ReadRegStr $0 HKCU "Environment" "Path"
    StrCmp $0 "" 0 append
    WriteRegExpandStr HKCU "Environment" "Path" "$INSTDIR"
    Goto added
append:
    WriteRegExpandStr HKCU "Environment" "Path" "$0;$INSTDIR"
added:
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "AddedToPath" 1
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
SectionEnd

Function .onInit
    ; A silent install adds to the PATH only with /ADDTOPATH.
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/ADDTOPATH" $R1
    IfErrors +2
    SectionSetFlags ${SecPath} ${SF_SELECTED}
FunctionEnd

Section "Uninstall"
    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "AddedToPath"
    IntCmp $0 1 0 path_done path_done
    ReadRegStr $1 HKCU "Environment" "Path"
    ${un.WordReplace} "$1" ";$INSTDIR" "" "+" $2
    ${un.WordReplace} "$2" "$INSTDIR" "" "+" $2
    WriteRegExpandStr HKCU "Environment" "Path" "$2"
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
path_done:
    Delete "$SMPROGRAMS\Zererod\Zererod.lnk"
    RMDir "$SMPROGRAMS\Zererod"
    Delete "$INSTDIR\zererod.exe"
    Delete "$INSTDIR\zererod-convert.exe"
    Delete "$INSTDIR\README.md"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
