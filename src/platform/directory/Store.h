#pragma once

#include "platform/base/Result.h"
#include "platform/directory/Schema.h"
#include "platform/files/FileDescriptor.h"

/// How a node lies on the disk. Only for Node and Record.
namespace portavo::directory::store {

inline constexpr unsigned folderMode = 0700;

// Each type and record name has exactly one spelling as a file name, which is one component.
// The way back gives none for a file name that is no such spelling.
std::string folderNameOfType(std::string_view type);
std::optional<std::string> typeOfFolderName(std::string_view folderName);
std::string fileNameOfRecord(std::string_view name);
std::optional<std::string> recordOfFileName(std::string_view fileName);

bool isValidName(std::string_view type, std::string_view name);

/// With the native prefix, unless the name has a prefix.
std::string fullAttributeName(std::string_view name);
Attributes withFullNames(const Attributes& attributes);

/// The answer's first record name is the one that the file is named for.
Result<Attributes> read(const Path& file, std::string_view type);
/// Puts `name` first among the record names, and answers what was written.
Result<Attributes> write(const Path& file, const std::string& name, Attributes attributes);

/// Keeps other threads and processes from changing the records of a type's folder until the
/// descriptor is closed. Users are locked before groups.
Result<FileDescriptor> lock(const Path& typeFolder);

} // namespace portavo::directory::store
