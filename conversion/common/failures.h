#pragma once

#include <QString>
#include <stdexcept>

namespace morvelan {

// A failure whose message (UTF-8 in what()) is the French text the user reads.
class Failure : public std::runtime_error {
public:
    explicit Failure(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// The conversion could not be carried out; the message says why.
class ConversionError : public Failure {
public:
    using Failure::Failure;
};

// The user asked to stop and the job reached a check point.
class StopError : public Failure {
public:
    StopError();
};

// A child process overran its time limit and was ended.
class TimeoutError : public Failure {
public:
    using Failure::Failure;
};

// A child process could not be started; the message carries the system's reason.
class ToolStartError : public Failure {
public:
    using Failure::Failure;
};

inline constexpr const char* STOP_MESSAGE = "Conversion arrêtée";

} // namespace morvelan
