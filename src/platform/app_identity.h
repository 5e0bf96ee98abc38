#pragma once

// How Windows knows the hub: the identity its windows, notifications and Start-menu shortcut share,
// and the AppId of its installer, whose uninstall entry is the key {AppId}_is1. The installer
// script (packaging/windows/quendra-core.iss) repeats both; a test holds them equal.
namespace quendra::identity {

inline constexpr char appUserModelId[] = "QuendraLabs.QuendraCore";
inline constexpr char installerAppId[] = "{D4A7E2B9-6C13-4F58-8B0E-95C1F7A3E620}";

}  // namespace quendra::identity

namespace quendra::platform {

// Gives the process the hub's AppUserModelID. Windows reads it when a window is created, so it
// comes before any window exists: the taskbar then groups the windows under the pinned
// shortcut, and toasts are attributed to it. Nothing elsewhere.
void identifyProcess();

}  // namespace quendra::platform
