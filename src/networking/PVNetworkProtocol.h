#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace portavo {

/// The highest version of the migration protocol that this computer speaks.
inline constexpr std::uint64_t PVNetworkProtocolCurrentVersion = 4;
/// The first version that has the archive action.
inline constexpr std::uint64_t PVNetworkProtocolQARFeatureVersion = 3;
/// The first version whose server may send large files' data in ranges, when a copy asks for
/// that; a source of this version that does not know them yet ignores the request.
inline constexpr std::uint64_t PVNetworkProtocolFileRangeVersion = 4;

/// The DNS-SD type under which computers and PCs offer themselves as a source.
inline constexpr char PVNMigrationServiceType[] = "_portavo._tcp";

/// The facts that a service advertises. Values are bytes.
using PVNTxtRecord = std::map<std::string, std::string, std::less<>>;

// The keys of a source's record. Numbers are in decimal, and a flag is "1" or "0".
inline constexpr char PVNETINFO_NAME[] = "name";
inline constexpr char PVNETINFO_MODEL[] = "model";
inline constexpr char PVNETINFO_MODELID[] = "modelid";
inline constexpr char PVNETINFO_OSVERION[] = "os";
/// The protocol version.
inline constexpr char PVNETINFO_VERSION[] = "version";
/// The version of the migration software, or of a PC's agent.
inline constexpr char PVNETINFO_CLIENTVERSION[] = "client";
inline constexpr char PVNETINFO_PC[] = "pc";
inline constexpr char PVNETINFO_SERVER[] = "server";
inline constexpr char PVNETINFO_CASESENSITIVE[] = "case";
/// Before 10.13 it is set on an encrypted system, and from then on on one that is not.
inline constexpr char PVNETINFO_FDE[] = "fde";
inline constexpr char PVNETINFO_BETA_ENROLLMENT[] = "beta";
inline constexpr char PVNETINFO_RELAYCASTHINT[] = "hint";
/// A mask of connection methods, as eight bytes, the lowest first.
inline constexpr char PVNETINFO_CAPABILITIES[] = "caps";
/// The SHA-256 digest of the server's public key, in hexadecimal.
inline constexpr char PVNETINFO_KEY[] = "key";
/// Derived from the key, so that nobody else can claim it.
inline constexpr char PVNETINFO_UUID[] = "uuid";

/// The `uuid` that a server with the key of this digest advertises. A browser ignores a record
/// whose two disagree, so an identifier can only be claimed with its key.
std::string PVNServerUUIDForKey(std::string_view keyDigest);

} // namespace portavo
