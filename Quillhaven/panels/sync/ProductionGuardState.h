#pragma once

#include <QObject>
#include <QString>

namespace qvrn {

// What the production guard decides: the host the user must type and whether the typed
// entry matches it.
class ProductionGuardState : public QObject {
    Q_OBJECT
public:
    explicit ProductionGuardState(QString remoteURL, QObject* parent = nullptr);

    const QString& remoteURL() const { return remoteURL_; }
    // The host as the user stored it (letter case kept), or the whole text without a host.
    const QString& expectedHost() const { return expectedHost_; }

    const QString& typedHost() const { return typedHost_; }
    void setTypedHost(const QString& typedHost);

    // The entry, without spaces and tabs at its ends, equals the host in any letter case.
    bool canConfirm() const;
    static bool matches(const QString& typedHost, const QString& expectedHost);

signals:
    void canConfirmChanged(bool canConfirm);

private:
    QString remoteURL_;
    QString expectedHost_;
    QString typedHost_;
};

}  // namespace qvrn
