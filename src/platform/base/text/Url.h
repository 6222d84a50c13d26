#pragma once

#include "platform/files/Path.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace portavo {

/// An address such as "smb://anna@nas.local/Backups". A location that is always a file is a Path;
/// a file URL is for the few places that can hold either.
struct Url {
    // Each part is held decoded. An empty one is absent.
    std::string scheme;
    std::string user;
    std::string password;
    std::string host;
    std::optional<std::uint16_t> port;
    Path path;
    /// Held as written.
    std::string query;

    static std::optional<Url> parse(std::string_view text);
    static Url fromPath(Path path);

    static std::string percentEncoded(std::string_view text, std::string_view alsoAllowed = "");
    static std::string percentDecoded(std::string_view text);

    bool isFile() const { return scheme == "file"; }
    /// The whole address, encoded.
    std::string string() const;
    /// As string(), but never with the password.
    std::string description() const;

    auto operator<=>(const Url&) const = default;
};

} // namespace portavo
