/*
 * Gives every OperationCancelled the same fixed message.
 */
#include "sync/OperationCancelled.h"

namespace qvrn {

OperationCancelled::OperationCancelled() : std::runtime_error("Operation cancelled") {}

}  // namespace qvrn
