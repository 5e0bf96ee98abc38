// What Inno Setup's /FORCECLOSEAPPLICATIONS and /RESTARTAPPLICATIONS do through the Restart
// Manager, for the files an installer is about to replace: the programs running from the
// install folder are asked to close as Windows asks them at the end of a session, ended when
// they do not, and started again once the files are in place.
#pragma once

#include <string>
#include <vector>

namespace winemu::windows {

// Closes every program whose executable lies in `folder` (or below it) and gives their paths.
// Each is sent WM_QUERYENDSESSION and WM_ENDSESSION with ENDSESSION_CLOSEAPP, as the Restart
// Manager sends them, and ended after `graceMs` if it is still running.
std::vector<std::wstring> closeProgramsIn(const std::wstring& folder, unsigned long graceMs = 30000);

// Starts each program again without arguments, in its own folder.
void startAgain(const std::vector<std::wstring>& programs);

} // namespace winemu::windows
