#include "platform/program_output.h"

#include <windows.h>

namespace quendra::platform {

QString decodeProgramOutput(const QByteArray &output) {
    if (output.isEmpty())
        return {};
    UINT codePage = GetConsoleOutputCP();
    if (codePage == 0)
        codePage = GetOEMCP();
    const int length = MultiByteToWideChar(codePage, 0, output.constData(), int(output.size()), nullptr, 0);
    if (length <= 0)
        return {};
    QString text(length, Qt::Uninitialized);
    MultiByteToWideChar(codePage, 0, output.constData(), int(output.size()), reinterpret_cast<wchar_t *>(text.data()), length);
    return text;
}

}  // namespace quendra::platform
