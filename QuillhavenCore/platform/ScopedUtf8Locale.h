#pragma once

#include <locale.h>

namespace qvrn {

// Switches the calling thread (only) to UTF-8 character handling while it lives. Libraries
// that convert names through the current locale (libarchive) otherwise refuse every
// non-ASCII file name when the process runs in the plain "C" locale.
class ScopedUtf8Locale {
public:
    ScopedUtf8Locale() : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
        if (utf8_ != static_cast<locale_t>(nullptr)) previous_ = ::uselocale(utf8_);
    }
    ~ScopedUtf8Locale() {
        if (utf8_ == static_cast<locale_t>(nullptr)) return;
        ::uselocale(previous_);
        ::freelocale(utf8_);
    }
    ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
    ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

private:
    locale_t utf8_;
    locale_t previous_ = LC_GLOBAL_LOCALE;
};

}  // namespace qvrn
