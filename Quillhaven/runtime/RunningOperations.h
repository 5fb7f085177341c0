#pragma once

#include "sync/SyncProgress.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qvrn {

// The work under way on each site, the one record every window asks before it starts work
// on a site, and that quitting must not cut off unseen: transfers, single items moved,
// imports, site creations, starts, stops, deletions and WP-CLI commands. Each is entered
// with a ticket that ends the entry when its last copy goes, on whatever thread that
// happens, so an operation whose view is gone still counts until its work has returned.
class RunningOperations : public QObject {
    Q_OBJECT
public:
    // An import into a new site runs as three in turn: the site's creation, the wait for its
    // WordPress files, then the import.
    enum class Kind {
        push,
        pull,
        itemTransfer,
        importCreation,
        importWait,
        import,
        creation,
        start,
        stop,
        deletion,
        command
    };

    // How long a confirmed quit lets a WP-CLI command finish before it stops it.
    static constexpr std::chrono::seconds commandGrace{20};
    // How long a confirmed quit waits for the work to end before it leaves regardless. A
    // command stopped at the end of its grace takes up to a few seconds more to end (its
    // client is killed when it ignores SIGTERM), and the quit must not be cut short by that.
    static constexpr std::chrono::seconds stopLimit{30};
    static_assert(commandGrace + std::chrono::seconds(5) <= stopLimit);

    struct Operation {
        Kind kind = Kind::push;
        std::string siteID;
        std::string siteName;
        // How to end it early; empty when its only way is the client registry or waiting.
        std::function<void()> cancel;
        // The object that runs it, for finding the operation of a site again.
        std::weak_ptr<QObject> owner;
        // A transfer's scope and progress: what ending it early does depends on how far it got.
        // `database` and `files` are also set for an import that brings in a database, or
        // wp-content files.
        bool database = false;
        bool files = false;
        std::shared_ptr<const SyncProgress> progress;
        // A WP-CLI command's text.
        std::string command;
        // The single item moved, for an item transfer.
        std::optional<std::int64_t> item;
        // How to end work that quitting lets finish, once its grace is over; empty for work
        // that is waited for to the end.
        std::function<void()> cutOff;
    };

    using Ticket = std::shared_ptr<const void>;

    explicit RunningOperations(QObject* parent = nullptr);
    ~RunningOperations() override;

    // Enters the operation until the ticket's last copy is gone. After cancelAll() a new
    // operation is cancelled at once. Call on the GUI thread.
    Ticket begin(Operation operation);
    // Ends the ticket's entry now and announces it before returning, for work whose result
    // has arrived while a copy of its ticket may still be on its way out of a worker; the
    // last copy then ends nothing. GUI thread.
    void end(const Ticket& ticket);

    // Oldest first.
    std::vector<Operation> operations() const;
    bool isEmpty() const;
    // The owner of the site's running operation that is a T, if any.
    template <class T>
    std::shared_ptr<T> ownerOf(const std::string& siteID) const {
        for (const Operation& operation : operations()) {
            if (operation.siteID != siteID) continue;
            if (auto owner = std::dynamic_pointer_cast<T>(operation.owner.lock())) return owner;
        }
        return nullptr;
    }

    // The site's running operation that replaces a database, its own or its remote's (a
    // database push or pull, an import of a database), if any. A single item moved meanwhile
    // would be written into a database about to be replaced, or read from one.
    std::optional<Operation> databaseOperationOf(const std::string& siteID) const;
    // The item of the site being pushed or pulled, whichever pane started it: one at a time.
    std::optional<std::int64_t> movingItemOf(const std::string& siteID) const;
    // Whether a start, stop or deletion of the site is in flight: one at a time, so that
    // `compose up` never races `compose down` of one project.
    bool runsSiteAction(const std::string& siteID) const;
    // Whether a WP-CLI command runs in the site.
    bool runsCommand(const std::string& siteID) const;

    // What new work takes of a site: its database replaced or read whole (a database push,
    // pull or import), its wp-content written (a files pull, the files step of an import).
    struct Needs {
        bool database = false;
        bool writesFiles = false;
    };
    // Why work that needs `needs` of the site cannot start now, for people; nothing when it
    // may. Only one run at a time replaces or reads a site's database, and it never does so
    // while one of its items moves; only one at a time writes its wp-content.
    std::optional<QString> whyWaits(const std::string& siteID, Needs needs) const;
    // Why the site's items cannot move while `operation` runs, for people.
    static QString whyItemsWait(const Operation& operation);
    // Why the site's database cannot be replaced while one of its items moves, for people.
    static QString whyDatabaseWaits(const std::string& siteName);

    // Runs every entry's cancel hook, and the hook of every later one at once. GUI thread.
    void cancelAll();
    // The same with the cutOff hooks: the grace of the work that was let finish is over.
    void cutOffAll();

    // One line for people: what runs, and what ending it early does at the stage it is in.
    static QString describe(const Operation& operation);
    // Every line describe() may give the operation from now until it ends: each stage of its
    // work, and of the kinds it turns into (an import into a new site is created, waited for,
    // then imported), so that a question naming it can keep room for the longest.
    static QStringList describeEveryStage(const Operation& operation);

signals:
    // An operation began or ended; always delivered on the GUI thread.
    void changed();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace qvrn
