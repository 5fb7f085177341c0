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

// The work under way that quitting must not cut off unseen: transfers, imports, site
// creations, starts, stops, deletions and WP-CLI commands. Each is entered with a ticket that ends the entry
// when its last copy goes, on whatever thread that happens, so an operation whose view is
// gone still counts until its work has returned.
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
        // `database` is also set for an import that brings in a database.
        bool database = false;
        bool files = false;
        std::shared_ptr<const SyncProgress> progress;
        // A WP-CLI command's text.
        std::string command;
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
    // Whether an item of the site is being pushed or pulled.
    bool movesItemOf(const std::string& siteID) const;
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
