#pragma once

#include <QString>
#include <exception>

namespace morvelan {

// The message a user reads for a failure: what() of the outermost exception.
QString failure_message(std::exception_ptr failure);

// A diagnostic trace: the failure's kind and message, then each nested cause in turn.
QString failure_trace(std::exception_ptr failure);

} // namespace morvelan
