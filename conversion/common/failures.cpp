/*
 * Gives every StopError the same text, STOP_MESSAGE, decoded from UTF-8.
 */
#include "conversion/common/failures.h"

namespace morvelan {

StopError::StopError() : Failure(QString::fromUtf8(STOP_MESSAGE)) {}

} // namespace morvelan
