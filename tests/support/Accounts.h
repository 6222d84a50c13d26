#pragma once

#include "platform/directory/Node.h"

namespace portavo::test {

/// A person's record, with its home in "/Users" and a UUID that follows from the name and id.
/// `changes` take the place of the attributes of the same name.
directory::Attributes userAttributes(const std::string& name, std::int64_t uid,
                                     directory::Attributes changes = {});

directory::Record addUser(directory::Node& node, const std::string& name, std::int64_t uid,
                          directory::Attributes changes = {});
directory::Record addGroup(directory::Node& node, const std::string& name, std::int64_t gid,
                           const std::vector<directory::Record>& members = {});

} // namespace portavo::test
