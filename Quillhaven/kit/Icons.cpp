/*
 * Turns symbol names into icons. A table maps each name to a theme icon name, a style fallback
 * pixmap and sometimes a one-colour alternative, and a few ring names are painted directly. symbol
 * returns the theme icon, its "-symbolic" form or the fallback. tinted recolours a one-colour
 * glyph and caches each result.
 */
#include "kit/Icons.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>
#include <QStyle>

namespace qvrn::Icons {

namespace {

struct Mapping {
    const char* themeName;
    // Used only when the theme has neither themeName nor its "-symbolic" form.
    QStyle::StandardPixmap fallback;
    // A one-colour icon to tint where the theme has no "-symbolic" form of themeName.
    const char* oneColourName = nullptr;
};

const QHash<QString, Mapping>& mappings() {
    // Built once on first call. Several names share one theme icon; for example, three names map
    // to view-refresh.
    static const QHash<QString, Mapping> table = {
        {"checkmark.circle.fill", {"emblem-ok", QStyle::SP_DialogApplyButton}},
        {"xmark.circle.fill", {"window-close", QStyle::SP_DialogCancelButton}},
        {"exclamationmark.triangle.fill", {"dialog-warning", QStyle::SP_MessageBoxWarning}},
        {"exclamationmark.octagon.fill", {"dialog-error", QStyle::SP_MessageBoxCritical}},
        {"exclamationmark.shield.fill", {"security-low", QStyle::SP_MessageBoxWarning}},
        {"shield.slash", {"security-low", QStyle::SP_MessageBoxWarning}},
        {"lock.shield.fill", {"security-high", QStyle::SP_DialogYesButton}},
        {"info.circle", {"dialog-information", QStyle::SP_MessageBoxInformation}},
        {"play.fill", {"media-playback-start", QStyle::SP_MediaPlay}},
        {"stop.fill", {"media-playback-stop", QStyle::SP_MediaStop}},
        {"pause.fill", {"media-playback-pause", QStyle::SP_MediaPause}},
        {"power", {"system-shutdown", QStyle::SP_BrowserStop}},
        {"arrow.clockwise", {"view-refresh", QStyle::SP_BrowserReload}},
        {"arrow.counterclockwise.circle", {"view-refresh", QStyle::SP_BrowserReload}},
        {"arrow.triangle.2.circlepath", {"view-refresh", QStyle::SP_BrowserReload}},
        {"arrow.up.circle", {"go-up", QStyle::SP_ArrowUp}},
        {"arrow.up.circle.fill", {"go-up", QStyle::SP_ArrowUp}},
        {"arrow.down.circle", {"go-down", QStyle::SP_ArrowDown}},
        {"arrow.down.circle.fill", {"go-down", QStyle::SP_ArrowDown}},
        {"square.and.arrow.down", {"go-down", QStyle::SP_ArrowDown}},
        {"chevron.right", {"go-next", QStyle::SP_ArrowRight}},
        {"chevron.down", {"go-down", QStyle::SP_ArrowDown}},
        {"globe", {"applications-internet", QStyle::SP_DriveNetIcon, "web-browser-symbolic"}},
        {"globe.desk", {"applications-internet", QStyle::SP_DriveNetIcon, "web-browser-symbolic"}},
        {"trash", {"user-trash", QStyle::SP_TrashIcon}},
        {"plus", {"list-add", QStyle::SP_FileDialogNewFolder}},
        {"folder", {"folder", QStyle::SP_DirIcon}},
        {"gearshape", {"preferences-system", QStyle::SP_FileDialogDetailedView}},
        {"puzzlepiece", {"application-x-addon", QStyle::SP_FileIcon}},
        {"doc.on.doc", {"edit-copy", QStyle::SP_FileIcon}},
        {"doc.zipper", {"package-x-generic", QStyle::SP_FileIcon}},
        {"shippingbox", {"package-x-generic", QStyle::SP_FileIcon}},
        {"clock.arrow.circlepath", {"document-open-recent", QStyle::SP_BrowserReload}},
        {"person.2", {"system-users", QStyle::SP_DirHomeIcon}},
        {"macwindow", {"computer", QStyle::SP_ComputerIcon}},
        {"laptopcomputer", {"computer-laptop", QStyle::SP_ComputerIcon, "computer-symbolic"}},
        {"chevron.left.forwardslash.chevron.right", {"utilities-terminal", QStyle::SP_FileIcon}},
        {"arrow.triangle.branch", {"network-workgroup", QStyle::SP_DirLinkIcon}},
        {"paintbrush", {"applications-graphics", QStyle::SP_FileIcon}},
        {"link", {"insert-link", QStyle::SP_FileLinkIcon}},
    };
    return table;
}

bool isDrawn(const QString& name) {
    // These names are painted by drawRing rather than looked up in the table; knownSymbols appends
    // the same five.
    static const QStringList drawn{"circle", "1.circle", "2.circle", "3.circle", "4.circle"};
    return drawn.contains(name);
}

QIcon drawRing(const QString& name, const QColor& colour) {
    // "circle" gets an empty ring; "3.circle" takes its first character, "3", as the digit.
    const QString digit = name == "circle" ? QString() : name.left(1);
    QIcon icon;
    for (const int size : {16, 20, 32, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The line width scales with size but never drops below 1: 16 px gives about 1.14 and 64
        // px about 4.57. The ellipse is inset by that width.
        const qreal line = std::max(1.0, size / 14.0);
        painter.setPen(QPen(colour, line));
        painter.drawEllipse(QRectF(line, line, size - 2 * line, size - 2 * line));
        if (!digit.isEmpty()) {
            QFont font = QApplication::font();
            // The digit is bold at 60% of the side, so 9 px on the 16 px pixmap (9.6 truncated).
            font.setPixelSize(static_cast<int>(size * 0.6));
            font.setBold(true);
            painter.setFont(font);
            painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, digit);
        }
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Without a desktop session Qt searches no system icon folders and names no theme; the
// usual desktop theme is a better guess than the style's few standard icons.
void useDesktopTheme() {
    // The lambda runs once, through the static's initialisation; later calls do nothing.
    static const bool themed = [] {
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
            if (!paths.contains(data + "/icons")) paths << data + "/icons";
        }
        QIcon::setThemeSearchPaths(paths);
        const QString theme = QIcon::themeName();
        // Replaces only an empty or "hicolor" theme name; any other theme name is kept.
        if (theme.isEmpty() || theme == "hicolor") QIcon::setThemeName("Adwaita");
        return true;
    }();
    (void)themed;
}

}  // namespace

namespace {

QIcon drawTinted(const QString& name, const QColor& colour, bool greyWhenDisabled) {
    useDesktopTheme();
    // Tinting needs a one-colour glyph: the theme's symbolic form where it has one. A
    // full-colour icon without one keeps its colours, as its silhouette would be a blot.
    QIcon source;
    if (const auto it = mappings().constFind(name); it != mappings().constEnd()) {
        // Lookup order: the "-symbolic" form of themeName, then oneColourName when the mapping has
        // one, then the untinted icon from symbol.
        QString symbolic = QString::fromLatin1(it->themeName) + "-symbolic";
        if (!QIcon::hasThemeIcon(symbolic) && it->oneColourName) symbolic = QString::fromLatin1(it->oneColourName);
        // Returns untinted, so such icons keep their own colours; tinted still caches this result
        // under its key.
        if (!QIcon::hasThemeIcon(symbolic)) return symbol(name, colour);
        source = QIcon::fromTheme(symbolic);
    } else {
        source = symbol(name, colour);  // a drawn ring, or the style's stand-in
    }
    QIcon result;
    for (const int size : {16, 20, 32, 48, 64}) {
        QPixmap pixmap = source.pixmap(size, size);
        QPainter painter(&pixmap);
        // SourceIn keeps each pixel's alpha and replaces its colour, so the glyph's shape is
        // filled flat with the colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), colour);
        painter.end();
        result.addPixmap(pixmap, QIcon::Normal);
        // Without a Disabled pixmap Qt derives a greyed one from the normal pixmap; adding the
        // same pixmap keeps the tint when the button is disabled.
        if (!greyWhenDisabled) result.addPixmap(pixmap, QIcon::Disabled);
    }
    return result;
}

}  // namespace

QIcon tinted(const QString& name, const QColor& colour, bool greyWhenDisabled) {
    // Menus and banners are rebuilt often; each glyph and colour is drawn once.
    static QHash<QString, QIcon> drawn;
    // A NUL separates the name from the colour's rgba value, alpha included. The "g" suffix keeps
    // the two flag values apart. The cache only grows.
    const QString key = name + QChar(0) + QString::number(colour.rgba()) + (greyWhenDisabled ? "g" : "");
    if (const auto it = drawn.constFind(key); it != drawn.constEnd()) return *it;
    QIcon result = drawTinted(name, colour, greyWhenDisabled);
    drawn.insert(key, result);
    return result;
}

QStringList knownSymbols() {
    // QHash keys come in no fixed order, so the list is sorted after the drawn names are appended.
    QStringList names = mappings().keys();
    names << "circle"
          << "1.circle"
          << "2.circle"
          << "3.circle"
          << "4.circle";
    names.sort();
    return names;
}

QIcon symbol(const QString& name, const QColor& colour) {
    useDesktopTheme();
    if (isDrawn(name)) {
        // An invalid colour falls back to the application palette's window text colour.
        return drawRing(name, colour.isValid() ? colour : QApplication::palette().color(QPalette::WindowText));
    }
    const auto it = mappings().constFind(name);
    if (it == mappings().constEnd()) return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    // Current icon themes often ship only the symbolic form of an action's icon.
    const QString themeName = QString::fromLatin1(it->themeName);
    // Prefers the plain name, then the symbolic one. fromTheme's second argument is the style icon
    // used when neither exists.
    if (QIcon::hasThemeIcon(themeName)) return QIcon::fromTheme(themeName);
    return QIcon::fromTheme(themeName + "-symbolic", QApplication::style()->standardIcon(it->fallback));
}

}  // namespace qvrn::Icons
