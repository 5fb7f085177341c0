/*
 * Resolves the application's symbol names to icons through a fixed table. Each name maps to a
 * desktop icon theme name and to a QStyle standard pixmap used when the theme lacks that icon.
 * Names missing from the table get the style's generic file icon. The table is built once, on
 * first use, as a function-local static, and each call to symbol() looks the name up there.
 */
#include "shell/Icons.h"

#include <QApplication>
#include <QHash>
#include <QStyle>

namespace qvrn::Icons {

namespace {

// A theme icon name and the style pixmap that stands in for it.
struct Mapping {
    const char* themeName;
    QStyle::StandardPixmap fallback;
};

const QHash<QString, Mapping>& mappings() {
    // Several symbol names share one theme icon; for example, the three refresh arrows all map to
    // view-refresh with the reload pixmap as fallback. Lookup is by exact, case-sensitive name.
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
        {"globe", {"applications-internet", QStyle::SP_DriveNetIcon}},
        {"globe.desk", {"applications-internet", QStyle::SP_DriveNetIcon}},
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
        {"chevron.left.forwardslash.chevron.right", {"utilities-terminal", QStyle::SP_FileIcon}},
        {"arrow.triangle.branch", {"network-workgroup", QStyle::SP_DirLinkIcon}},
        {"paintbrush", {"applications-graphics", QStyle::SP_FileIcon}},
        {"link", {"insert-link", QStyle::SP_FileLinkIcon}},
    };
    // Returned by reference, since the static lives until the program ends.
    return table;
}

}  // namespace

QIcon symbol(const QString& name) {
    const auto it = mappings().constFind(name);
    // An unknown name still gets an icon, the generic file icon, rather than an empty one.
    if (it == mappings().constEnd()) return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    // QIcon::fromTheme gives the fallback when the current theme has no icon of that name. The
    // fallback's standard icon is built on every call, whether the theme has the icon or not.
    return QIcon::fromTheme(it->themeName, QApplication::style()->standardIcon(it->fallback));
}

}  // namespace qvrn::Icons
