#pragma once

#include <cstdint>
#include <string>

namespace portavo::test {

/// An access-control list as Linux keeps it in "system.posix_acl_access": it lets the user 501
/// read, besides the owner and the group.
inline std::string accessControlList() {
    const struct {
        std::uint32_t version = 2;
        struct {
            std::uint16_t tag, permissions;
            std::uint32_t id;
        } entries[5] = {{1, 7, ~0u}, {2, 4, 501}, {4, 5, ~0u}, {0x10, 5, ~0u}, {0x20, 0, ~0u}};
    } list;
    return {reinterpret_cast<const char*>(&list), sizeof list};
}

} // namespace portavo::test
