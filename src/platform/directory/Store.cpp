#include "platform/directory/Store.h"

#include "platform/base/Format.h"
#include "platform/base/text/Text.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Resolve.h"
#include "platform/files/TemporarySibling.h"
#include "platform/system/processes/FaultPoint.h"

#include <sys/file.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace portavo::directory::store {
namespace {

constexpr unsigned fileMode = 0600;
constexpr std::string_view fileExtension = ".plist";

struct ShortFolderName {
    std::string_view type;
    std::string_view folder;
};
constexpr std::array shortFolderNames{ShortFolderName{type::users, "users"},
                                      ShortFolderName{type::groups, "groups"},
                                      ShortFolderName{type::config, "config"}};

std::string escapedByte(char byte) {
    return fmt::format("%{:02X}", static_cast<unsigned char>(byte));
}

/// A leading dot is escaped too, which rules out ".", ".." and the names of temporary files.
std::string escaped(std::string_view name) {
    std::string result;
    for (char byte : name) {
        if (byte == '/' || byte == '\0' || byte == '%' || (byte == '.' && result.empty()))
            result += escapedByte(byte);
        else
            result += byte;
    }
    return result;
}

std::unexpected<Error> damaged(const Path& file, std::string_view why) {
    return fail(errorDomain, ErrorCode::DamagedRecord, fmt::format("The record {} {}.", file, why));
}

} // namespace

std::string folderNameOfType(std::string_view type) {
    for (const ShortFolderName& entry : shortFolderNames) {
        if (type == entry.type)
            return std::string(entry.folder);
        // A type that is itself called "users" must not write into the users' folder.
        if (text::equalsIgnoringCase(type, entry.folder))
            return escapedByte(type.front()) + std::string(type.substr(1));
    }
    return escaped(type);
}

std::optional<std::string> typeOfFolderName(std::string_view folderName) {
    auto known = std::ranges::find(shortFolderNames, folderName, &ShortFolderName::folder);
    if (known != shortFolderNames.end())
        return std::string(known->type);
    std::string type = Url::percentDecoded(folderName);
    return folderNameOfType(type) == folderName ? std::optional(type) : std::nullopt;
}

std::string fileNameOfRecord(std::string_view name) {
    return escaped(name) + std::string(fileExtension);
}

std::optional<std::string> recordOfFileName(std::string_view fileName) {
    if (!fileName.ends_with(fileExtension))
        return std::nullopt;
    std::string name =
        Url::percentDecoded(fileName.substr(0, fileName.size() - fileExtension.size()));
    return fileNameOfRecord(name) == fileName ? std::optional(name) : std::nullopt;
}

bool isValidName(std::string_view type, std::string_view name) {
    // An account's name also names its home folder, and ends its record path.
    if (type == type::users || type == type::groups)
        return Path::isComponent(name);
    return !type.empty() && !name.empty();
}

std::string fullAttributeName(std::string_view name) {
    if (name.starts_with(attribute::standardPrefix) || name.starts_with(attribute::nativePrefix))
        return std::string(name);
    return attribute::nativePrefix + std::string(name);
}

Attributes withFullNames(const Attributes& attributes) {
    Attributes result;
    for (const auto& [name, values] : attributes)
        std::ranges::copy(values, std::back_inserter(result[fullAttributeName(name)]));
    return result;
}

Result<Attributes> read(const Path& file, std::string_view type) {
    auto attributes = attributesFromValue(TRY(plist::read(file)));
    if (!attributes)
        return damaged(file, "is no table of attributes");
    auto name = firstString(*attributes, attribute::recordName);
    if (!name || !isValidName(type, *name))
        return damaged(file, "has no usable name");
    if (!text::equalsIgnoringCase(fileNameOfRecord(*name), file.name()))
        return damaged(file, "bears the name of another");
    return withFullNames(*attributes);
}

Result<Attributes> write(const Path& file, const std::string& name, Attributes attributes) {
    Array& names = attributes[attribute::recordName];
    std::erase(names, Value(name));
    names.insert(names.begin(), Value(name));

    const Value contents = toValue(attributes);
    if (!attributesFromValue(contents))
        return damaged(file, "would hold a value that is neither text nor data");
    countedFaultPoint("directory.write");
    TRY(plist::write(file, contents, fileMode));
    return attributes;
}

Result<FileDescriptor> lock(const Path& typeFolder) {
    FileDescriptor folder = TRY(files::openFolder(typeFolder, files::Intent::Write));
    while (flock(folder.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return files::lastError("lock", typeFolder);
    }
    // Every writer holds this lock while its record is half written, so what is half written now
    // is the leftover of one that was killed.
    files::TemporarySibling::removeLeftoversIn(typeFolder);
    return folder;
}

} // namespace portavo::directory::store
