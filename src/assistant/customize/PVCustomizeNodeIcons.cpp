/*
 * Maps the icon name of a selection tree node to a QIcon through a fixed table of theme names,
 * each paired with a standard picture of the style. User names are settled before the table is
 * consulted, and names beginning with "app." may take a picture bundled with the assistant before
 * the style's one. The desktop theme is asked first in each case, so the other pictures serve only
 * as fallbacks.
 */
#include "assistant/customize/PVCustomizeNodeIcons.h"

#include "assistant/PVAssistantIcons.h"

#include <QApplication>
#include <QStyle>

#include <map>
#include <string_view>

namespace portavo {

// A node without an icon gives a null QIcon, so its row shows no picture.
QIcon customizeNodeIcon(const std::optional<Icon>& icon) {
    if (!icon)
        return {};
    struct Look {
        const char* theme;
        QStyle::StandardPixmap fallback;
    };
    // Built once, at the first call. The keys are views of string literals, which live as long as
    // the program, so none can dangle.
    static const std::map<std::string_view, Look> looks{
        {"folder.applications", {"applications-other", QStyle::SP_DirIcon}},
        {"folder.desktop", {"user-desktop", QStyle::SP_DesktopIcon}},
        {"folder.documents", {"folder-documents", QStyle::SP_DirIcon}},
        {"folder.downloads", {"folder-download", QStyle::SP_DirIcon}},
        {"folder.library", {"folder", QStyle::SP_DirIcon}},
        {"folder.movies", {"folder-videos", QStyle::SP_DirIcon}},
        {"folder.music", {"folder-music", QStyle::SP_DirIcon}},
        {"folder.pictures", {"folder-pictures", QStyle::SP_DirIcon}},
        {"folder.public", {"folder-publicshare", QStyle::SP_DirIcon}},
        {"folder.sites", {"folder-remote", QStyle::SP_DirIcon}},
        {"folder.system", {"folder", QStyle::SP_DirIcon}},
        {"trash.full", {"user-trash-full", QStyle::SP_TrashIcon}},
        {"settings", {"preferences-system", QStyle::SP_FileDialogDetailedView}},
        {"advanced", {"computer", QStyle::SP_ComputerIcon}},
        {"network", {"network-workgroup", QStyle::SP_DriveNetIcon}},
        {"PrintersIcon", {"printer", QStyle::SP_FileIcon}},
        {"everyone", {"system-users", QStyle::SP_DirHomeIcon}},
        // A PC's rows
        {"folder.group", {"folder-publicshare", QStyle::SP_DirIcon}},
        {"folder.generic", {"folder", QStyle::SP_DirIcon}},
        {"documents.multiple", {"folder-documents", QStyle::SP_FileDialogContentsView}},
        {"disk.internal", {"drive-harddisk", QStyle::SP_DriveHDIcon}},
        {"app.mail", {"internet-mail", QStyle::SP_FileIcon}},
        {"app.contacts", {"x-office-address-book", QStyle::SP_FileIcon}},
        {"app.browser", {"web-browser", QStyle::SP_FileIcon}},
        {"app.calendar", {"x-office-calendar", QStyle::SP_FileIcon}},
        {"app.settings", {"preferences-desktop", QStyle::SP_FileDialogDetailedView}},
        {"app.reminders", {"view-task", QStyle::SP_FileIcon}},
    };
    const std::string_view name = icon->name;
    // The prefix test gives one shared identity icon to every user with a picture; what follows
    // the colon is not read.
    if (name == "user" || name.starts_with("user.picture:"))
        return QIcon::fromTheme("user-identity", assistantIcon("user"));
    const auto found = looks.find(name);
    // A name the table lacks looks like a plain folder, but an unlisted "app." name still gets its
    // chance at a bundled picture below.
    const Look look = found == looks.end() ? Look{"folder", QStyle::SP_DirIcon} : found->second;
    // The applications of a PC's components have pictures of our own where the desktop has none.
    if (name.starts_with("app.")) {
        const QIcon own = assistantIcon(name);
        if (!own.isNull())
            return QIcon::fromTheme(look.theme, own);
    }
    return QIcon::fromTheme(look.theme, QApplication::style()->standardIcon(look.fallback));
}

} // namespace portavo
