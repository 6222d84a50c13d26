#pragma once

#include "platform/base/values/Value.h"

#include <map>
#include <string>
#include <string_view>

/// The directory service, Recordir: the users, groups and other records of a system root.
/// docs/directory.md describes what lies on the disk.
namespace portavo::directory {

/// From an attribute's full name to its values, each a string or data.
using Attributes = std::map<std::string, Array, std::less<>>;

/// The attribute's first value, if that is a string.
std::optional<std::string> firstString(const Attributes& attributes, std::string_view name);
bool hasValue(const Attributes& attributes, std::string_view name, const Value& value);

/// A user or group id as a record holds it: the number that the text starts with, as a signed
/// 32-bit number, or 0 if it starts with none. Ids are also written unsigned, so "4294967294" is
/// "-2". A number beyond both ranges is the largest signed one, as it must never wrap round to 0,
/// which is root's.
std::uint32_t idFromText(std::string_view text);
/// The text is an id written out whole, which idFromText() reads as it stands.
bool isWholeID(std::string_view text);
/// The text starts with a number. One that does not reads as 0 with nothing to tell it from root's.
bool startsWithID(std::string_view text);

/// None unless `value` is a dictionary of arrays of strings and data.
std::optional<Attributes> attributesFromValue(const Value& value);
Value toValue(const Attributes& attributes);

/// Where a system root keeps its node.
inline constexpr std::string_view nodeFolder = "/private/var/db/dslocal/nodes/Default/";

namespace type {
inline constexpr char users[] = "dsRecTypeStandard:Users";
inline constexpr char groups[] = "dsRecTypeStandard:Groups";
inline constexpr char config[] = "dsRecTypeStandard:Config";
inline constexpr char sharePoints[] = "dsRecTypeStandard:SharePoints";
} // namespace type

namespace attribute {
inline constexpr char standardPrefix[] = "dsAttrTypeStandard:";
/// The store puts this before a name that has neither prefix.
inline constexpr char nativePrefix[] = "dsAttrTypeNative:";

inline constexpr char authenticationAuthority[] = "dsAttrTypeStandard:AuthenticationAuthority";
inline constexpr char authenticationHint[] = "dsAttrTypeStandard:AuthenticationHint";
inline constexpr char copyTimestamp[] = "dsAttrTypeStandard:CopyTimestamp";
inline constexpr char generatedUID[] = "dsAttrTypeStandard:GeneratedUID";
/// Members by UUID.
inline constexpr char groupMembers[] = "dsAttrTypeStandard:GroupMembers";
/// Members by short name.
inline constexpr char groupMembership[] = "dsAttrTypeStandard:GroupMembership";
/// Describes an encrypted home's image. The home's path is nfsHomeDirectory.
inline constexpr char homeDirectory[] = "dsAttrTypeStandard:HomeDirectory";
inline constexpr char jpegPhoto[] = "dsAttrTypeStandard:JPEGPhoto";
inline constexpr char member[] = "dsAttrTypeStandard:Member";
inline constexpr char nestedGroups[] = "dsAttrTypeStandard:NestedGroups";
inline constexpr char nfsHomeDirectory[] = "dsAttrTypeStandard:NFSHomeDirectory";
inline constexpr char password[] = "dsAttrTypeStandard:Password";
inline constexpr char picture[] = "dsAttrTypeStandard:Picture";
inline constexpr char primaryGroupID[] = "dsAttrTypeStandard:PrimaryGroupID";
inline constexpr char realName[] = "dsAttrTypeStandard:RealName";
/// The short name, then any aliases.
inline constexpr char recordName[] = "dsAttrTypeStandard:RecordName";
inline constexpr char uniqueID[] = "dsAttrTypeStandard:UniqueID";
inline constexpr char userShell[] = "dsAttrTypeStandard:UserShell";

inline constexpr char linkedIdentity[] = "dsAttrTypeNative:LinkedIdentity";
inline constexpr char passwordHash[] = "dsAttrTypeNative:PasswordHash";
/// One "name=value" for each policy.
inline constexpr char passwordPolicy[] = "dsAttrTypeNative:PasswordPolicy";
/// Only Node::grantSecureToken() writes it.
inline constexpr char secureToken[] = "dsAttrTypeNative:SecureToken";
} // namespace attribute

/// The password policy that makes an account choose a new password at its next login.
inline constexpr char newPasswordRequiredPolicy[] = "newPasswordRequired=1";

inline constexpr std::string_view errorDomain = "com.quinvo.Recordir";

enum class ErrorCode {
    NoSuchNode = 5001,
    NoSuchRecord = 5002,
    NoSuchAttribute = 5003,
    RecordExists = 5004,
    DamagedRecord = 5005,
    InvalidName = 5006,
    WrongPassword = 5100,
    /// Nobody who may grant a secure token has vouched for the grant.
    NotAuthorized = 5101,
};

} // namespace portavo::directory
