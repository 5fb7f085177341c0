#pragma once

#include "transfer/LocalManifest.h"
#include "transfer/ManifestWalk.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace qvrn {

// Lists folders and hashes files on several threads at once, and gives the result in the
// walk's order whatever order the work was done in. Listing one folder costs as much as
// hashing a few small files, so a single thread walking ahead of the hashing threads would
// keep them waiting on a tree of many small files: every thread does both. Folders are
// listed first while few files wait, so that hashing has work from the start, and no more
// than a few hundred files per thread wait at once.
//
// The first exception `hash` or a listing throws ends the operation: no further work is
// handed out, and run() rethrows it once every thread has ended.
class ManifestBuilder {
public:
    using Hash = std::function<void(ManifestCandidate&)>;

    ManifestBuilder(const ManifestWalk& walk, Hash hash) : walk_(walk), hash_(std::move(hash)) {}

    // On `threads` threads (0: one per processor, at most 8), the calling one among them.
    // `sideFiles`, when given, receives the walk's side files in its order.
    std::vector<ManifestFile> run(unsigned threads, std::vector<LocalManifest::UnreadableFolder>& unreadable,
                                  std::vector<std::string>* sideFiles = nullptr);

private:
    void serve() noexcept;
    void work(ManifestFolder* folder, ManifestCandidate* file);
    void takeListing(ManifestFolder& folder);

    const ManifestWalk& walk_;
    Hash hash_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ManifestFolder*> foldersToList_;
    std::deque<ManifestCandidate*> filesToHash_;
    std::size_t filesWaitingLimit_ = 0;
    std::size_t busy_ = 0;  // threads working on a folder or file
    std::size_t idle_ = 0;  // threads waiting for work
    bool stopped_ = false;
    std::exception_ptr failure_;
};

}  // namespace qvrn
