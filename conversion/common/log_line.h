#pragma once

#include <QString>
#include <QTime>
#include <functional>

namespace morvelan {

// The five level texts. Any other text is accepted and gets the empty prefix.
namespace LogLevel {
inline constexpr const char* INFO = "INFO";
inline constexpr const char* SUCCESS = "SUCCESS";
inline constexpr const char* WARNING = "WARNING";
inline constexpr const char* ERROR = "ERROR";
inline constexpr const char* STEP = "STEP";
} // namespace LogLevel

// Where a job's lines go: a message and its level text.
using LogSink = std::function<void(const QString& message, const QString& level)>;

QString log_prefix(const QString& level);

// "{prefix} {HH:MM:SS} {message}\n".
QString format_log_line(const QString& message, const QString& level, const QTime& time);

// A byte count in "Mo": divided by 1048576, one decimal (halfway goes to the even
// digit), a full stop whatever the locale.
QString format_size_mo(qint64 bytes);

} // namespace morvelan
