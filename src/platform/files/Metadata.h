#pragma once

#include "platform/files/Files.h"

/// Metadata by descriptor, for the parts of the platform layer that make system calls.
namespace portavo::files {

/// An open file or folder, or with a name an item in that folder, which is never followed.
struct Node {
    int descriptor = -1;
    std::string name;

    Result<void> setOwner(Owner owner) const;
    /// A link is left as it is.
    Result<void> setMode(unsigned mode) const;
    Result<void> setTimes(Timestamp accessed, Timestamp modified) const;

    /// Empty on a file system without extended attributes.
    Result<std::vector<std::string>> attributeNames() const;
    Result<std::string> attribute(const std::string& key) const;
    Result<void> setAttribute(const std::string& key, std::string_view value) const;
    Result<void> removeAttribute(const std::string& key) const;

    /// Takes on the owner, attributes, mode and times of `source`, whose status is given. It does
    /// all it can and answers the first failure. Attributes that the file system does not know
    /// are left out.
    Result<void> adoptMetadata(const Node& source, const Status& status) const;
};

} // namespace portavo::files
