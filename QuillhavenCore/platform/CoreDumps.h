#pragma once

namespace qvrn {

// While a client lives the process holds the API key in memory, and after a site is created
// its database passwords too; a core file would keep copies on disk. Unless `keepCoreDumps`
// (for debugging a crash), the process becomes non-dumpable and its core limit zero. Children
// started later are not affected: exec resets the dumpable flag. Returns false when the system
// refused either change.
bool protectMemoryFromCoreDumps(bool keepCoreDumps = false);

}  // namespace qvrn
