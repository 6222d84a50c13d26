#pragma once

#include "accounts/PVUser_Daemon.h"
#include "platform/base/Guarded.h"
#include "windows/PVWindowsComponent.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace portavo {

/// Keys of a PC user's "attributes" in the profile.
namespace PVWindowsUserAttributeKeys {
inline constexpr std::string_view canTransfer = "can transfer";
inline constexpr std::string_view admin = "admin";
inline constexpr std::string_view sid = "sid";
/// The bytes of a picture.
inline constexpr std::string_view image = "image";
inline constexpr std::string_view homeDirectoryPath = "homeDirectoryPath";
/// The account's former cloud settings; its "Password" never reaches a file or the log.
inline constexpr std::string_view nimbrel = "nimbrel";
} // namespace PVWindowsUserAttributeKeys

/// Where the stock pictures of accounts lie on this computer.
inline constexpr std::string_view PVUserPicturesFolder = "/Library/User Pictures";

/// A user account of a Windows PC, as the PC's agent describes it, with the user's tree of
/// components. It names no system: sourceSystem() is null.
///
/// Thread-safe. The home size and a picture chosen at random are worked out once and kept.
class PVWindowsUser_Daemon : public PVUser_Daemon {
public:
    /// From a user dictionary of the profile, which comes from the PC: a value of the wrong type
    /// counts as absent. Null if `dictionary` is not a dictionary.
    static std::shared_ptr<PVWindowsUser_Daemon> create(const Value& dictionary);

    /// A short name for an account of this computer, made of lower-case letters, digits and "_",
    /// for the PC name: one that no account of this computer has, and that was not given to another
    /// PC name in this process; the same PC name gets the same answer again. None if the PC name
    /// gives no usable name. Call it from one thread at a time (the engine's queue).
    static std::optional<std::string>
    validAndUniqueDralShortnameFromShortname(std::string_view pcName);
    /// The bytes of one of this computer's stock pictures, chosen at random; none if it has none.
    static std::optional<Data> randomImageData();

    std::string_view clientClass() const override { return "PVWindowsUser_Client"; }
    std::optional<PVProperty> property(std::string_view key) override;
    std::string description() const override;
    /// Every PC user can be chosen; one who cannot be transferred yet is shown so.
    bool isMigratable() const override { return true; }

    // The profile

    /// As they came.
    Dictionary attributes() const { return m_attributes; }
    /// The top-level components, in the profile's order.
    std::vector<std::shared_ptr<PVWindowsComponent>> components() const { return m_components; }
    /// At any depth of this user's tree; null if there is none.
    std::shared_ptr<PVWindowsComponent> componentForIdentifier(std::int64_t identifier) const;

    /// The user has logged in on the PC since the agent was installed.
    bool canTransfer() const;
    bool isAdminUser() const override;
    std::optional<std::string> windowsSID() const;
    /// As the PC writes it: "C:\Users\ann".
    std::optional<std::string> windowsHomeDirectoryPath() const;

    /// The sum of the top-level components' sizes on first asking (a deferred one counts 0), kept.
    std::optional<std::uint64_t> homeDirSize() const override;
    /// The profile's picture, else one chosen at random, which stays the user's.
    std::optional<Data> accountPictureData() const;
    std::optional<Data> accountPicture() const override { return accountPictureData(); }

    // For diagnostics. Sanitized, every "Password" in the attributes and the components' is "*".
    Dictionary dictionaryRepresentation(bool sanitized = false) const;
    Dictionary sanitizedDictionaryRepresentation() const { return dictionaryRepresentation(true); }

private:
    explicit PVWindowsUser_Daemon(const Dictionary& dictionary);
    void addComponentsToDictionary(const std::vector<std::shared_ptr<PVWindowsComponent>>& list);

    // Set once, by the constructor.
    Dictionary m_attributes;
    std::vector<std::shared_ptr<PVWindowsComponent>> m_components;
    /// The first component of each identifier, at any depth.
    std::map<std::int64_t, std::shared_ptr<PVWindowsComponent>> m_componentDictionary;

    mutable std::once_flag m_sizeOnce;
    mutable std::optional<std::uint64_t> m_cachedHomeDirSize;
    /// Asked again while there is none.
    mutable Guarded<std::optional<Data>> m_randomPictureData;
};

} // namespace portavo
