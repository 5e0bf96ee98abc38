; Quendra Core for Windows x64: a per-user install into %LOCALAPPDATA%\Programs\Quendra Core, the
; folder and program the hub's self-update starts after running this installer.
;
;   ISCC.exe /DAppVersion=0.1.0 /DSourceDir=<staged folder> quendra-core.iss
;
; The staged folder is the one scripts/windows/stage.sh makes (scripts/windows/test.sh leaves it in
; build/windows/stage): the hub, the DLLs it needs and its plugins, stripped; it is installed as
; it is. The version is the product version of CMakeLists.txt.
;
; The hub runs its own update silently with /VERYSILENT /SUPPRESSMSGBOXES /NORESTART
; /FORCECLOSEAPPLICATIONS /RESTARTAPPLICATIONS: the running hub is closed while its files are
; replaced and started again afterwards (it registers with the Restart Manager for this).

#define AppName "Quendra Core"
#define AppExeName "quendra_core_app.exe"
#ifndef AppVersion
  #error Give the product version: /DAppVersion=...
#endif
#ifndef SourceDir
  #error Give the folder with the hub to install: /DSourceDir=...
#endif

[Setup]
; The uninstall entry is HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\{AppId}_is1.
AppId={{D4A7E2B9-6C13-4F58-8B0E-95C1F7A3E620}
AppName={#AppName}
AppVersion={#AppVersion}
AppVerName={#AppName} {#AppVersion}
AppPublisher=Quendra Labs
PrivilegesRequired=lowest
DefaultDirName={localappdata}\Programs\Quendra Core
DisableDirPage=yes
DisableProgramGroupPage=yes
ArchitecturesAllowed=x64compatible
ArchitecturesInstallIn64BitMode=x64compatible
CloseApplications=force
RestartApplications=yes
UninstallDisplayIcon={app}\{#AppExeName}
UninstallDisplayName={#AppName}
SetupIconFile=..\..\src\assets\branding\quendra_core.ico
OutputDir=output
OutputBaseFilename=QuendraCore-Setup-{#AppVersion}
Compression=lzma2
SolidCompression=yes
WizardStyle=modern

[Files]
Source: "{#SourceDir}\*"; DestDir: "{app}"; Flags: ignoreversion recursesubdirs createallsubdirs

[Icons]
; The hub's toasts need a Start-menu shortcut that carries its AppUserModelID.
Name: "{userprograms}\{#AppName}"; Filename: "{app}\{#AppExeName}"; WorkingDir: "{app}"; AppUserModelID: "QuendraLabs.QuendraCore"

[Run]
Filename: "{app}\{#AppExeName}"; Description: "Start {#AppName}"; Flags: nowait postinstall skipifsilent
