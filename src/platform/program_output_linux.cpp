#include "platform/program_output.h"

#include <QStringDecoder>

namespace quendra::platform {

QString decodeProgramOutput(const QByteArray &output) {
    QStringDecoder decoder(QStringDecoder::System);
    return decoder.decode(output);
}

}  // namespace quendra::platform
