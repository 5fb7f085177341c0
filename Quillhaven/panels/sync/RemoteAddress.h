#pragma once

#include <QString>

#include <optional>

namespace qvrn::RemoteAddress {

// The pieces of a remote site address, cut from the text as the user wrote it: no letter
// case is changed and no international name is decoded (QUrl does both to hosts).
struct Parts {
    QString scheme;  // empty when the text has none
    QString userInfo;  // what stands before "@" in the authority
    QString host;  // without brackets, port, path or user information
};

// nullopt when the text is no address at all (blanks or control characters in it).
std::optional<Parts> split(const QString& text);

// The host that a user must type to confirm a push to this remote: the host part of the
// address, or the whole text when it has none (no "//").
QString expectedHost(const QString& remoteURL);

// An address carrying a user name or password, which would travel beside the API key.
bool hasCredentials(const QString& remoteURL);

// A plain-http address of another machine: the API key goes with every request in clear.
bool sendsKeyInClear(const QString& remoteURL);

}  // namespace qvrn::RemoteAddress
