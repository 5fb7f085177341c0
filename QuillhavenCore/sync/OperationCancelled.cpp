#include "sync/OperationCancelled.h"

namespace qvrn {

OperationCancelled::OperationCancelled() : std::runtime_error("Connection failed: cancelled") {}

}  // namespace qvrn
