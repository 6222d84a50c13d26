#pragma once

#include "networking/actions/PVNResultAction.h"

#include <string>
#include <vector>

namespace portavo {

// The resource keys that a source answers. The resource type is always among them.
inline constexpr char KTURLFileResourceTypeKey[] = "KTURLFileResourceTypeKey";
inline constexpr char KTURLTotalFileSizeKey[] = "KTURLTotalFileSizeKey";
inline constexpr char KTURLContentModificationDateKey[] = "KTURLContentModificationDateKey";
inline constexpr char KTURLLinkCountKey[] = "KTURLLinkCountKey";
inline constexpr char KTURLVolumeIdentifierKey[] = "KTURLVolumeIdentifierKey";
inline constexpr char KFURLInodeNumberKey[] = "_kKFURLInodeNumberKey";
// The values of the resource type.
inline constexpr char KTURLFileResourceTypeDirectory[] = "KTURLFileResourceTypeDirectory";
inline constexpr char KTURLFileResourceTypeRegular[] = "KTURLFileResourceTypeRegular";
inline constexpr char KTURLFileResourceTypeSymbolicLink[] = "KTURLFileResourceTypeSymbolicLink";
inline constexpr char KTURLFileResourceTypeSocket[] = "KTURLFileResourceTypeSocket";
inline constexpr char KTURLFileResourceTypeNamedPipe[] = "KTURLFileResourceTypeNamedPipe";
inline constexpr char KTURLFileResourceTypeCharacterSpecial[] =
    "KTURLFileResourceTypeCharacterSpecial";
inline constexpr char KTURLFileResourceTypeUnknown[] = "KTURLFileResourceTypeUnknown";

/// Asks for resource values of paths of the source. The result maps the file URL of each path
/// that exists (a folder's ending in "/") to a dictionary of the keys asked for that it has.
class PVNPathInfoAction final : public PVNResultAction {
public:
    PVNPathInfoAction(std::vector<Path> paths, std::vector<std::string> keys)
        : m_paths(std::move(paths)), m_keys(std::move(keys)) {}

    PVNActionID actionID() const override { return PVNActionID::PathInfo; }
    std::string description() const override;

protected:
    Value request() const override;

private:
    const std::vector<Path> m_paths;
    const std::vector<std::string> m_keys;
};

} // namespace portavo
