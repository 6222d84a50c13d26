#pragma once

#include "platform/base/text/Url.h"

#include <optional>
#include <set>
#include <string>

namespace portavo {
class PVSystemScanner_Client;
} // namespace portavo

namespace portavo::drive {

/// Brings the backups on a share before the daemon's scanner: it adds a share by its address, or
/// connects the share of an advertised network backup device, and types the password of each
/// encrypted backup image found there. Its look() is called whenever the listed systems change;
/// each step is taken once.
class ShareSource {
public:
    struct Options {
        /// A share to add by its address.
        std::optional<Url> share;
        /// Or the network backup device of that name, whose first share is connected.
        std::optional<std::string> device;
        std::optional<std::string> sharePassword;
        std::optional<std::string> imagePassword;
    };

    explicit ShareSource(Options options) : m_options(std::move(options)) {}

    bool isWanted() const { return m_options.share || m_options.device; }
    /// Takes the next step that the listed systems allow. Answers a sentence when the share
    /// could not be connected.
    std::optional<std::string> look(PVSystemScanner_Client& scanner);

private:
    Options m_options;
    bool m_added = false;
    bool m_mountAsked = false;
    std::set<std::string> m_typedImages;
};

} // namespace portavo::drive
