/*
 * Opens a file listed in the manifest, below a root, for an upload, and gives the log line for one
 * that is left out. An escape from the root, a forbidden link or a non-regular file gives nullopt.
 * Any other failure throws with the path joined under the root.
 */
#include "transfer/UploadSource.h"

#include "platform/FdIo.h"
#include "transfer/SafeRelativePath.h"

#include <cerrno>
#include <sys/stat.h>

namespace qvrn {

std::string skippedUploadLine(const std::string& relative) {
    return "Skipped upload that is not a regular file inside wp-content: " + relative;
}

std::optional<UniqueFd> openUploadSource(const RootFolder& root, const std::string& relative) {
    UniqueFd fd = root.openForReading(relative);
    if (!fd) {
        // EXDEV: resolved outside the root; ELOOP: a link where none may be followed.
        if (errno == EXDEV || errno == ELOOP) return std::nullopt;
        throwErrno(joinUnderRoot(root.path().string(), relative).string());
    }
    // The check uses fstat on the open descriptor, so it looks at the very file that will be read,
    // not a path that may have been replaced since.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throwErrno(joinUnderRoot(root.path().string(), relative).string());
    // Directories, FIFOs, sockets and devices are skipped, not read.
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    return fd;
}

}  // namespace qvrn
