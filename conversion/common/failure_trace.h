#pragma once

#include <QString>
#include <exception>

namespace morvelan {

// The message a user reads for a failure: what() of the outermost exception.
QString failure_message(std::exception_ptr failure);

// A diagnostic trace: the failure's kind and message, then each nested cause in turn.
QString failure_trace(std::exception_ptr failure);

// What the user can do about a failure, in French; empty when there is nothing to say
// (a stop the user asked for, say).
QString failure_advice(std::exception_ptr failure);

// What a tool's own words in the failure (GDAL's English, say) mean, in French; empty
// when the failure is told in French already.
QString failure_meaning(std::exception_ptr failure);

} // namespace morvelan
