#include "core/errors.h"

#include <utility>

namespace quendra {

Error::Error(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

HttpError::HttpError(QString message, QUrl url, int status)
    : Error(std::move(message)), m_url(std::move(url)), m_status(status) {}

FileError::FileError(QString message, QString path)
    : Error(std::move(message)), m_path(std::move(path)) {}

ProcessError::ProcessError(QString message, QString program)
    : Error(std::move(message)), m_program(std::move(program)) {}

}  // namespace quendra
