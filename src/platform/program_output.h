#pragma once

#include <QByteArray>
#include <QString>

namespace quendra::platform {

// The text a console program ("reg", "powershell") wrote to the pipe it was given, decoded the way
// it encodes it: on Windows in the output code page of its console, which is the hub's console
// when the hub has one and otherwise a console of its own in the OEM code page (not the ANSI code
// page of the hub's own text); elsewhere in the system's encoding.
QString decodeProgramOutput(const QByteArray &output);

}  // namespace quendra::platform
