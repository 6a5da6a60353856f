#pragma once

// The error every layer throws: a domain, a small code and a message ("Thumbnailer" 1-4,
// "MLXClassifier" 1, "Faces" 1-4, ...). Cancellation is a distinct type, never an AppError.

#include <QString>

#include <exception>
#include <string>

namespace tavik {

class AppError : public std::exception {
public:
    AppError(QString domain, int code, QString message)
        : m_domain(std::move(domain))
        , m_code(code)
        , m_message(std::move(message))
        , m_what(m_message.toStdString())
    {
    }

    const QString& domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_domain;
    int m_code;
    QString m_message;
    std::string m_what;
};

// Thrown by a job that stopped because its cancellation token was triggered.
class CancelledError : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

// The text to log for any exception, as "<operation> failed: <errorText(e)>".
inline QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

} // namespace tavik
