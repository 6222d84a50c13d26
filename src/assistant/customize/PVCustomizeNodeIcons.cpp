#include "assistant/customize/PVCustomizeNodeIcons.h"

#include "assistant/PVAssistantIcons.h"

#include <QApplication>
#include <QStyle>

#include <map>
#include <string_view>

namespace portavo {

QIcon customizeNodeIcon(const std::optional<Icon>& icon) {
    if (!icon)
        return {};
    struct Look {
        const char* theme;
        QStyle::StandardPixmap fallback;
    };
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
    };
    const std::string_view name = icon->name;
    if (name == "user" || name.starts_with("user.picture:"))
        return QIcon::fromTheme("user-identity", assistantIcon("user"));
    const auto found = looks.find(name);
    const Look look = found == looks.end() ? Look{"folder", QStyle::SP_DirIcon} : found->second;
    return QIcon::fromTheme(look.theme, QApplication::style()->standardIcon(look.fallback));
}

} // namespace portavo
