#include "transfer/ArchivePullPipeline.h"

#include "sync/OperationCancelled.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qvrn {

namespace {

// How often a wait for an extraction looks at the client's cancel flag, which cannot wake it.
constexpr auto cancelPoll = std::chrono::milliseconds(50);

struct Slot {
    std::optional<ArchiveBatchTransfer::DownloadedBundle> bundle;
    std::vector<std::string> notes;
    std::exception_ptr error;
    bool done = false;
};

// The shared state of one run. Its destructor stops and joins the worker first and then
// drops every bundle not yet extracted, so no path out of run() leaves a file behind.
class Extractor {
public:
    Extractor(const ArchiveBatchTransfer& transfer, const SyncClient& client, const std::vector<FileBatch>& batches,
              const RootFolder& root)
        : transfer_(transfer), client_(client), batches_(batches), root_(root), slots_(batches.size()) {}

    ~Extractor() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stopped_ = true;
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    Extractor(const Extractor&) = delete;
    Extractor& operator=(const Extractor&) = delete;

    void start() {
        thread_ = std::jthread([this] { work(); });
    }

    // Batch i arrived; batches are handed in planned order.
    void hand(std::size_t i, ArchiveBatchTransfer::DownloadedBundle bundle) {
        {
            const std::lock_guard lock(mutex_);
            slots_[i].bundle = std::move(bundle);
            handed_ = i + 1;
        }
        wake_.notify_all();
    }

    // Batch i's extraction is over (await() will not wait).
    bool isDone(std::size_t i) {
        const std::lock_guard lock(mutex_);
        return slots_[i].done;
    }

    // A batch failed: later ones need not be downloaded.
    bool failed() {
        const std::lock_guard lock(mutex_);
        return failed_;
    }

    // Waits for batch i's extraction, writes its log lines and rethrows its error.
    void await(std::size_t i) {
        std::vector<std::string> notes;
        std::exception_ptr error;
        {
            std::unique_lock lock(mutex_);
            while (!slots_[i].done) {
                if (client_.isCancelled()) throw OperationCancelled();
                ready_.wait_for(lock, cancelPoll);
            }
            notes.swap(slots_[i].notes);
            error = slots_[i].error;
        }
        transfer_.writeNotes(notes);
        if (error) std::rethrow_exception(error);
    }

private:
    void work() {
        const ArchiveBatchTransfer::StopCheck stopped = [this] { return stopped_.load() || client_.isCancelled(); };
        for (std::size_t i = 0; i < batches_.size(); ++i) {
            const ArchiveBatchTransfer::DownloadedBundle* bundle = nullptr;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || i < handed_; });
                if (stopping_) return;
                bundle = &*slots_[i].bundle;
            }
            // The slot's bundle stays put: this thread alone touches it until it is done.
            std::vector<std::string> notes;
            std::exception_ptr error;
            try {
                transfer_.unpack(batches_[i], *bundle, root_, notes, stopped);
            } catch (...) {
                error = std::current_exception();
            }
            std::optional<ArchiveBatchTransfer::DownloadedBundle> spent;
            {
                const std::lock_guard lock(mutex_);
                spent.swap(slots_[i].bundle);
                slots_[i].notes = std::move(notes);
                slots_[i].error = error;
                slots_[i].done = true;
                if (error) failed_ = true;
            }
            ready_.notify_all();
            // The bundles after a failed batch are never extracted.
            if (error) return;
        }
    }

    const ArchiveBatchTransfer& transfer_;
    const SyncClient& client_;
    const std::vector<FileBatch>& batches_;
    const RootFolder& root_;

    std::mutex mutex_;
    std::condition_variable wake_;  // the worker: a bundle arrived, or stop
    std::condition_variable ready_;  // this thread: an extraction is done
    std::vector<Slot> slots_;
    std::size_t handed_ = 0;  // batches downloaded
    bool failed_ = false;
    bool stopping_ = false;
    std::atomic<bool> stopped_{false};
    std::jthread thread_;  // last: joined before the slots go
};

}  // namespace

ArchivePullPipeline::ArchivePullPipeline(const ArchiveBatchTransfer& transfer, const SyncClient& client,
                                         Options options)
    : transfer_(transfer), client_(client), ahead_(options.ahead != 0 ? options.ahead : 2) {}

void ArchivePullPipeline::run(const std::vector<FileBatch>& batches, const RootFolder& root,
                              const std::function<void(std::size_t)>& extracted) {
    if (batches.empty()) return;
    Extractor extractor(transfer_, client_, batches, root);
    extractor.start();
    std::size_t done = 0;
    const auto finish = [&] {
        extractor.await(done);
        extracted(done);
        ++done;
    };
    std::size_t handed = 0;
    for (; handed < batches.size() && !extractor.failed(); ++handed) {
        // What is in place counts at once, not only when the window is full.
        while (done < handed && extractor.isDone(done)) finish();
        std::optional<ArchiveBatchTransfer::DownloadedBundle> bundle;
        try {
            bundle.emplace(transfer_.download(batches[handed], handed, batches.size()));
        } catch (...) {
            // An earlier batch's failure comes first.
            while (done < handed) finish();
            throw;
        }
        extractor.hand(handed, std::move(*bundle));
        while (done + ahead_ <= handed) finish();
    }
    while (done < handed) finish();
}

}  // namespace qvrn
