/*
 * Keeps the remote URL, the host that RemoteAddress derives from it, and the user's entry. It
 * reports through canConfirmChanged only when setTypedHost flips the match result.
 */
#include "panels/sync/ProductionGuardState.h"

#include "panels/sync/RemoteAddress.h"

namespace qvrn {

namespace {

// Trims only spaces and tabs, unlike QString::trimmed. A typed " Example.com" becomes
// "Example.com", which matches() then accepts for "example.com".
QString trimSpacesAndTabs(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

}  // namespace

ProductionGuardState::ProductionGuardState(QString remoteURL, QObject* parent)
    : QObject(parent), remoteURL_(std::move(remoteURL)), expectedHost_(RemoteAddress::expectedHost(remoteURL_)) {}

void ProductionGuardState::setTypedHost(const QString& typedHost) {
    if (typedHost == typedHost_) return;
    const bool before = canConfirm();
    typedHost_ = typedHost;
    if (canConfirm() != before) emit canConfirmChanged(canConfirm());
}

bool ProductionGuardState::canConfirm() const { return matches(typedHost_, expectedHost_); }

bool ProductionGuardState::matches(const QString& typedHost, const QString& expectedHost) {
    return trimSpacesAndTabs(typedHost).toLower() == expectedHost.toLower();
}

}  // namespace qvrn
