#pragma once

#include <QString>
#include <QUrl>

#include <exception>

namespace quendra {

// Every failure of the hub is one of these: an exception carrying a message text that is fit
// to show to the user. They travel through co_await like any other exception.
class Error : public std::exception {
public:
    explicit Error(QString message);

    const QString &message() const { return m_message; }
    // The text placed in error fields on screen.
    virtual QString text() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A document or value that does not have the required form.
class FormatError : public Error {
public:
    using Error::Error;
};

// A JSON member of the wrong JSON type.
class TypeError : public Error {
public:
    using Error::Error;
};

// An operation used in a state that does not allow it (for example before initialisation).
class StateError : public Error {
public:
    using Error::Error;
};

// Text that is not JSON.
class JsonParseError : public FormatError {
public:
    using FormatError::FormatError;
};

// A failed HTTP exchange: transport failure or an unexpected status. Carries the URL.
class HttpError : public Error {
public:
    HttpError(QString message, QUrl url, int status = 0);
    const QUrl &url() const { return m_url; }
    int status() const { return m_status; }

private:
    QUrl m_url;
    int m_status = 0;
};

// A file that is missing or cannot be read or written. Carries the path.
class FileError : public Error {
public:
    FileError(QString message, QString path);
    const QString &path() const { return m_path; }

private:
    QString m_path;
};

// A program that could not be started or ended abnormally. Carries the program as it was named.
class ProcessError : public Error {
public:
    explicit ProcessError(QString message, QString program = {});
    const QString &program() const { return m_program; }

private:
    QString m_program;
};

}  // namespace quendra
