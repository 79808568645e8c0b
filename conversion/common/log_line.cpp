#include "conversion/common/log_line.h"

#include <charconv>

namespace morvelan {

QString log_prefix(const QString& level) {
    if (level == QLatin1String(LogLevel::INFO))
        return QStringLiteral("[i]");
    if (level == QLatin1String(LogLevel::SUCCESS))
        return QStringLiteral("[✓]");
    if (level == QLatin1String(LogLevel::WARNING))
        return QStringLiteral("[!]");
    if (level == QLatin1String(LogLevel::ERROR))
        return QStringLiteral("[×]");
    if (level == QLatin1String(LogLevel::STEP))
        return QStringLiteral("►");
    return {};
}

QString format_log_line(const QString& message, const QString& level, const QTime& time) {
    return log_prefix(level) + u' ' + time.toString(QStringLiteral("HH:mm:ss")) + u' ' + message +
           u'\n';
}

QString format_size_mo(qint64 bytes) {
    // to_chars rounds the exact binary value correctly, so a true halfway case such as
    // 0.25 goes to the even digit, as the rule asks.
    char buffer[64];
    const double mo = static_cast<double>(bytes) / 1048576.0;
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, mo, std::chars_format::fixed, 1);
    return QString::fromLatin1(buffer, error == std::errc() ? end - buffer : 0);
}

} // namespace morvelan
