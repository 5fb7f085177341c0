/*
 * Runs the walk's listings and the hash function on several threads sharing one mutex, then
 * flattens the folder tree into walk order. Each serve() pass takes one folder or file under the
 * lock, works on it unlocked, and for a folder queues its subfolders and files through
 * takeListing(). Results land in the tree in place, so flatten() reads it depth-first however the
 * work was ordered.
 */
#include "transfer/ManifestBuilder.h"

#include <algorithm>
#include <iterator>
#include <thread>

namespace qvrn {

namespace {

// With 4 threads, listing pauses while 1024 files wait.
constexpr std::size_t filesWaitingPerThread = 256;

std::size_t filesBelow(const ManifestFolder& folder) {
    std::size_t count = 0;
    for (const auto& entry : folder.entries) count += entry.folder ? filesBelow(*entry.folder) : 1;
    return count;
}

// A folder's error and side files come before its entries, and a subfolder's contents go where the
// subfolder stood; entries are moved out, so the tree is spent afterwards.
void flatten(ManifestFolder& folder, std::vector<ManifestFile>& files,
             std::vector<LocalManifest::UnreadableFolder>& unreadable, std::vector<std::string>* sideFiles) {
    if (folder.error != 0) unreadable.push_back({folder.path, folder.error});
    if (sideFiles) std::ranges::move(folder.sideFiles, std::back_inserter(*sideFiles));
    for (auto& entry : folder.entries) {
        if (entry.folder) {
            flatten(*entry.folder, files, unreadable, sideFiles);
        } else if (entry.file.keep) {
            files.push_back(std::move(entry.file.entry));
        }
    }
}

}  // namespace

std::vector<ManifestFile> ManifestBuilder::run(unsigned threads,
                                               std::vector<LocalManifest::UnreadableFolder>& unreadable,
                                               std::vector<std::string>* sideFiles) {
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    filesWaitingLimit_ = filesWaitingPerThread * threads;
    ManifestFolder root;
    foldersToList_.push_back(&root);
    {
        // The jthreads join when this block ends, before the tree is read.
        std::vector<std::jthread> helpers;
        try {
            for (unsigned i = 1; i < threads; ++i) helpers.emplace_back([this] { serve(); });
        } catch (...) {
            // Threads that could not start leave their share to those that did, and to this one.
        }
        serve();
    }
    if (failure_) std::rethrow_exception(failure_);
    std::vector<ManifestFile> files;
    files.reserve(filesBelow(root));
    // Cleared only on success: a rethrow leaves the caller's vectors as they were.
    unreadable.clear();
    if (sideFiles) sideFiles->clear();
    flatten(root, files, unreadable, sideFiles);
    return files;
}

void ManifestBuilder::serve() noexcept {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        // Only a busy thread adds work, so busy_ at 0 with both queues empty means all is done.
        changed_.wait(lock,
                      [this] { return stopped_ || !foldersToList_.empty() || !filesToHash_.empty() || busy_ == 0; });
        --idle_;
        if (stopped_ || (foldersToList_.empty() && filesToHash_.empty())) return;  // failed, or all done
        ManifestFolder* folder = nullptr;
        ManifestCandidate* file = nullptr;
        // Folders are taken from the back, so the walk goes depth-first; files leave from the
        // front. The cap is at least 256, so the else branch always finds a file.
        if (!foldersToList_.empty() && filesToHash_.size() < filesWaitingLimit_) {
            folder = foldersToList_.back();
            foldersToList_.pop_back();
        } else {
            file = filesToHash_.front();
            filesToHash_.pop_front();
        }
        // Lowered together with takeListing() in one lock hold, so no thread sees busy_ at 0
        // before this folder's work is queued.
        ++busy_;
        lock.unlock();
        try {
            work(folder, file);
            lock.lock();
            --busy_;
            if (folder) takeListing(*folder);
        } catch (...) {
            // work() throws with the lock released, takeListing() with it held.
            if (!lock.owns_lock()) lock.lock();
            if (!failure_) failure_ = std::current_exception();
            stopped_ = true;
            changed_.notify_all();
            return;
        }
        if (idle_ == 0) continue;
        if (busy_ == 0 && foldersToList_.empty() && filesToHash_.empty()) {
            changed_.notify_all();  // all done
        } else if (folder) {
            // Only as many as there is new work for: the others would wake to find none.
            for (std::size_t i = std::min(idle_, folder->entries.size()); i > 0; --i) changed_.notify_one();
        }
    }
}

void ManifestBuilder::work(ManifestFolder* folder, ManifestCandidate* file) {
    if (folder) {
        walk_.list(*folder);
    } else {
        hash_(*file);
    }
}

// Under the lock. The entries stay where they are from now on: only their own fields change.
void ManifestBuilder::takeListing(ManifestFolder& folder) {
    // Listed last, taken first: the folder's first subfolder is listed next, as in the walk.
    for (auto entry = folder.entries.rbegin(); entry != folder.entries.rend(); ++entry) {
        if (entry->folder) foldersToList_.push_back(entry->folder.get());
    }
    for (auto& entry : folder.entries) {
        if (!entry.folder) filesToHash_.push_back(&entry.file);
    }
}

}  // namespace qvrn
