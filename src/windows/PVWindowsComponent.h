#pragma once

#include "platform/base/Guarded.h"
#include "platform/base/Icon.h"
#include "platform/base/values/Value.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portavo {

/// What a component of a PC holds. A component that was decoded may carry a value outside this
/// list; it is shown with the fallback icon and has no display name.
enum class PVWindowsComponentType : std::int64_t {
    Unknown = 0,
    Documents = 1,
    Music = 2,
    Pictures = 3,
    Movies = 4,
    Desktop = 5,
    Downloads = 6,
    UsersShared = 7,
    FolderGrouping = 8,
    OtherFiles = 9,
    MailAccount = 10,
    MailAccounts = 11,
    Contacts = 12,
    Bookmarks = 13,
    CalendarSets = 14,
    CalendarSet = 15,
    UserSettings = 16,
    /// A disk of the PC besides its system disk; only the profile's top level holds these.
    OtherDisk = 17,
    ReminderLists = 18,
    ReminderList = 19,
};

/// The keys of the system profile that the PC's agent sends.
namespace PVWindowsSystemProfileKeys {
// The profile itself
inline constexpr std::string_view users = "users";
inline constexpr std::string_view components = "components";
inline constexpr std::string_view attributes = "attributes";
// Its "attributes"
inline constexpr std::string_view sourceOSVersion = "source os version";
inline constexpr std::string_view letter = "letter";
// A user ("attributes" and "components" as above)
inline constexpr std::string_view shortName = "shortname";
inline constexpr std::string_view longName = "longname";
// A component ("attributes" as above)
inline constexpr std::string_view type = "type";
inline constexpr std::string_view identifier = "id";
inline constexpr std::string_view name = "name";
inline constexpr std::string_view size = "size";
inline constexpr std::string_view image = "image";
inline constexpr std::string_view subcomponents = "subcomponents";
inline constexpr std::string_view isContainer = "isContainer";
} // namespace PVWindowsSystemProfileKeys

/// The value with that of every "Password" entry of its dictionaries, at any depth, shown as "*":
/// what the PC sends holds the passwords of its users' cloud accounts and wireless networks.
Value withPasswordsMasked(const Value& value);

/// One node of a PC's tree of components: a user's folder, mail account or settings, a folder of
/// the computer, or another disk. The daemon builds the tree from the agent's profile; it crosses
/// to the assistant and back inside the request as an object of its class (toValue()).
///
/// Thread-safe. Only the size and the children change once a tree is built: the PC's sizing sets
/// sizes from its own threads while others read the tree.
class PVWindowsComponent : public std::enable_shared_from_this<PVWindowsComponent> {
public:
    static constexpr std::string_view className = "PVWindowsComponent";
    /// How many levels a tree from a peer may have below the node it is read from. A node deeper
    /// down is left out, with its own children.
    static constexpr int maximumDepth = 24;

    /// The node and its subtree, from a component dictionary of the profile. The profile comes from
    /// the PC: a value of the wrong type counts as absent, and a child that is not a dictionary is
    /// left out. Null if `dictionary` is not a dictionary.
    static std::shared_ptr<PVWindowsComponent> profileWithDictionary(const Value& dictionary);
    /// Unknown for a name outside the table; the case counts.
    static PVWindowsComponentType componentTypeFromString(std::string_view name);
    /// For the log: "Documents" for a value outside the table.
    static std::string stringFromComponentType(PVWindowsComponentType type);

    /// No children, and no container.
    PVWindowsComponent(PVWindowsComponentType type, std::optional<std::int64_t> identifier,
                       std::string name, std::optional<std::uint64_t> size, Value image,
                       std::optional<Dictionary> attributes);

    // What the agent said

    PVWindowsComponentType type() const { return m_type; }
    /// Unique within one PC's profile, users included; sizing and copying name a component by it.
    std::optional<std::int64_t> identifier() const { return m_identifier; }
    /// The folder's, mail account's, calendar set's or disk's own name.
    const std::string& name() const { return m_name; }
    /// Passed on unchanged. Those of the user settings hold "Saved Wi-Fi Profiles", with passwords.
    const std::optional<Dictionary>& attributes() const { return m_attributes; }

    /// In bytes; none until the PC has sized it.
    std::optional<std::uint64_t> size() const { return m_size.get(); }
    void setSize(std::optional<std::uint64_t> size) { m_size.set(size); }
    bool sizeDeferred() const { return !size(); }

    bool isContainer() const { return m_isContainer; }
    void setIsContainer(bool isContainer) { m_isContainer = isContainer; }

    /// In the profile's order; empty for a leaf.
    std::vector<std::shared_ptr<PVWindowsComponent>> subcomponents() const {
        return m_subcomponents.get();
    }
    void setSubcomponents(std::vector<std::shared_ptr<PVWindowsComponent>> children);
    void addSubcomponent(std::shared_ptr<PVWindowsComponent> child);
    /// Every descendant, depth first: each child followed by its own descendants.
    std::vector<std::shared_ptr<PVWindowsComponent>> allSubcomponents() const;

    // How it is shown

    /// The display name, worked out once; none for a type outside the table.
    std::optional<std::string> localizedDescription() const;
    /// The picture the profile sent, as it came, if it sent one; else the icon of the type.
    Value image() const;
    /// The icon of the type, or the fallback, a 32-point documents folder. Never none.
    Icon typeIcon() const;
    /// "Component < label, id N, size N >".
    std::string description() const;

    // Forms

    /// For diagnostics. A mail account's "AuxiliaryUidls" become a count. Sanitized, the value of
    /// every "Password" key in the attributes, at any depth, is "*" (so also in the children's).
    Dictionary dictionaryRepresentation(bool sanitized = false) const;
    Dictionary sanitizedDictionaryRepresentation() const { return dictionaryRepresentation(true); }

    /// An object of its class with the subtree; the image and the display name stay behind.
    Value toValue() const;
    /// Null for anything but an object of its class. A field of another type reads as absent,
    /// attributes holding anything but strings, numbers, arrays and dictionaries are dropped, and
    /// children below maximumDepth are left out.
    static std::shared_ptr<PVWindowsComponent> fromValue(const Value& value);

    /// Of the same six values: no children, and no container.
    std::shared_ptr<PVWindowsComponent> copy() const;

    /// Type, identifier, name, size, attributes and children (recursively) alike; the image and
    /// the container flag do not count.
    bool isEqualToXMComponent(const PVWindowsComponent& other) const;
    bool operator==(const PVWindowsComponent& other) const { return isEqualToXMComponent(other); }

private:
    static std::shared_ptr<PVWindowsComponent> fromProfile(const Value& dictionary, int depth);
    static std::shared_ptr<PVWindowsComponent> fromObject(const Value& value, int depth);

    const PVWindowsComponentType m_type;
    const std::optional<std::int64_t> m_identifier;
    const std::string m_name;
    const Value m_image;
    const std::optional<Dictionary> m_attributes;
    Guarded<std::optional<std::uint64_t>> m_size;
    Guarded<std::vector<std::shared_ptr<PVWindowsComponent>>> m_subcomponents;
    std::atomic<bool> m_isContainer = false;

    mutable std::once_flag m_describeOnce;
    mutable std::optional<std::string> m_localizedDescription;
};

} // namespace portavo
