#include "transfer/ArchivePushPipeline.h"

#include "sync/OperationCancelled.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace qvrn {

namespace {

// How often a wait for a bundle looks at the client's cancel flag, which cannot wake it.
constexpr auto cancelPoll = std::chrono::milliseconds(50);

struct Slot {
    std::optional<ArchiveBatchTransfer::PreparedBundle> bundle;
    std::exception_ptr error;
    bool done = false;
};

// The shared state of one run. Its destructor stops and joins the workers first and then
// drops every bundle not yet uploaded, so no path out of run() leaves a file behind.
class Workers {
public:
    Workers(const ArchiveBatchTransfer& transfer, const SyncClient& client, const std::vector<FileBatch>& batches,
            const std::filesystem::path& root, std::size_t ahead)
        : transfer_(transfer), client_(client), batches_(batches), root_(root), ahead_(ahead), slots_(batches.size()) {}

    ~Workers() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stopped_ = true;
        wake_.notify_all();
        threads_.clear();
    }

    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    void start(unsigned count) {
        threads_.reserve(count);
        for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
    }

    // Waits for batch i's bundle; rethrows its error.
    ArchiveBatchTransfer::PreparedBundle& await(std::size_t i) {
        std::unique_lock lock(mutex_);
        while (!slots_[i].done) {
            if (client_.isCancelled()) throw OperationCancelled();
            ready_.wait_for(lock, cancelPoll);
        }
        if (slots_[i].error) std::rethrow_exception(slots_[i].error);
        return *slots_[i].bundle;
    }

    // Batch i went up: its file goes, and a later batch may start.
    void release(std::size_t i) {
        std::optional<ArchiveBatchTransfer::PreparedBundle> done;
        {
            const std::lock_guard lock(mutex_);
            done.swap(slots_[i].bundle);
            ++sent_;
        }
        wake_.notify_all();
    }

private:
    void work() {
        const ArchiveBatchTransfer::StopCheck stopped = [this] { return stopped_.load() || client_.isCancelled(); };
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || next_ >= batches_.size() || next_ < sent_ + ahead_; });
                if (stopping_ || next_ >= batches_.size()) return;
                i = next_++;
            }
            std::optional<ArchiveBatchTransfer::PreparedBundle> bundle;
            std::exception_ptr error;
            try {
                bundle.emplace(transfer_.prepare(batches_[i], root_, stopped));
            } catch (...) {
                error = std::current_exception();
            }
            {
                const std::lock_guard lock(mutex_);
                slots_[i].bundle = std::move(bundle);
                slots_[i].error = error;
                slots_[i].done = true;
                // A failed batch ends the push there: later ones need not be prepared.
                if (error) next_ = batches_.size();
            }
            ready_.notify_all();
        }
    }

    const ArchiveBatchTransfer& transfer_;
    const SyncClient& client_;
    const std::vector<FileBatch>& batches_;
    const std::filesystem::path& root_;
    const std::size_t ahead_;

    std::mutex mutex_;
    std::condition_variable wake_;  // workers: a slot came free, or stop
    std::condition_variable ready_;  // the uploader: a bundle is done
    std::vector<Slot> slots_;
    std::size_t next_ = 0;  // the next batch to prepare
    std::size_t sent_ = 0;  // batches uploaded
    bool stopping_ = false;
    std::atomic<bool> stopped_{false};
    std::vector<std::jthread> threads_;  // last: joined before the slots go
};

}  // namespace

ArchivePushPipeline::ArchivePushPipeline(const ArchiveBatchTransfer& transfer, const SyncClient& client,
                                         Options options)
    : transfer_(transfer),
      client_(client),
      threads_(options.threads != 0 ? options.threads : 2),
      ahead_(options.ahead != 0 ? options.ahead : std::size_t{threads_} + 1) {}

void ArchivePushPipeline::run(const std::vector<FileBatch>& batches, const std::filesystem::path& root,
                              const std::function<void(std::size_t)>& uploaded) {
    if (batches.empty()) return;
    Workers workers(transfer_, client_, batches, root, ahead_);
    workers.start(static_cast<unsigned>(std::min<std::size_t>({threads_, ahead_, batches.size()})));
    for (std::size_t i = 0; i < batches.size(); ++i) {
        transfer_.send(batches[i], workers.await(i), i, batches.size());
        workers.release(i);
        uploaded(i);
    }
}

}  // namespace qvrn
