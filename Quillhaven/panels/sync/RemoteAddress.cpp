/*
 * Splits remote address text by hand into scheme, user information and host, keeping the text as
 * typed. The three queries each call split(). When it yields no usable part, expectedHost falls
 * back to the whole text, and the two checks answer false.
 */
#include "panels/sync/RemoteAddress.h"

namespace qvrn::RemoteAddress {

namespace {

bool isSchemeCharacter(QChar c, bool first) {
    const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    if (first) return letter;
    return letter || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

// The length of "<scheme>:" at the start of the text, or 0.
qsizetype schemeLength(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u':') return i > 0 ? i + 1 : 0;
        if (!isSchemeCharacter(text[i], i == 0)) return 0;
    }
    return 0;
}

bool isLoopbackHost(const QString& host) {
    const QString lower = host.toLower();
    return lower == u"localhost" || lower.endsWith(u".localhost") || lower.startsWith(u"127.") || lower == u"::1";
}

}  // namespace

std::optional<Parts> split(const QString& text) {
    for (const QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Control) return std::nullopt;
    }
    Parts parts;
    const qsizetype schemeEnd = schemeLength(text);
    if (schemeEnd > 0) parts.scheme = text.left(schemeEnd - 1);
    const QString rest = text.mid(schemeEnd);
    // Without "//" there is no authority, so only the scheme may be set and the host stays empty.
    if (!rest.startsWith(u"//")) return parts;

    qsizetype authorityEnd = 2;
    while (authorityEnd < rest.size() && rest[authorityEnd] != u'/' && rest[authorityEnd] != u'?' &&
           rest[authorityEnd] != u'#') {
        ++authorityEnd;
    }
    QString authority = rest.mid(2, authorityEnd - 2);
    // The last "@" splits, so an "@" inside a password stays in the user information.
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
        parts.userInfo = authority.left(at);
        authority = authority.mid(at + 1);
    }
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        parts.host = close > 0 ? authority.mid(1, close - 1) : QString();
    } else {
        // indexOf returns -1 when there is no port, and left(-1) keeps the whole authority;
        // "example.com:8443" yields "example.com".
        parts.host = authority.left(authority.indexOf(u':'));
    }
    return parts;
}

QString expectedHost(const QString& remoteURL) {
    const auto parts = split(remoteURL);
    return parts && !parts->host.isEmpty() ? parts->host : remoteURL;
}

bool hasCredentials(const QString& remoteURL) {
    const auto parts = split(remoteURL);
    return parts && !parts->userInfo.isEmpty();
}

bool sendsKeyInClear(const QString& remoteURL) {
    const auto parts = split(remoteURL);
    return parts && parts->scheme.compare(u"http", Qt::CaseInsensitive) == 0 && !parts->host.isEmpty() &&
           !isLoopbackHost(parts->host);
}

}  // namespace qvrn::RemoteAddress
