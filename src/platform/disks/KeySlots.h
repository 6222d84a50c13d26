#pragma once

#include "platform/base/Result.h"
#include "platform/files/Path.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace portavo {

/// How costly a password is to try. The default asks a second of work and a large amount of
/// memory for each slot that is tried, which is right for people and too slow for tests.
struct KeyDerivation {
    enum class Kind { Argon2id, Pbkdf2 };
    Kind kind = Kind::Argon2id;
    /// Argon2id's time cost or PBKDF2's iterations; 0 lets the library measure this machine.
    std::uint32_t iterations = 0;
    /// Argon2id only; 0 is the library's default.
    std::uint32_t memoryKiB = 0;

    /// PBKDF2 with few iterations: only for volumes that tests make.
    static KeyDerivation cheap() { return {.kind = Kind::Pbkdf2, .iterations = 1000}; }
};

/// The key of a volume, of the size that ext4 encryption takes. Wiped when it goes.
class VolumeKey {
public:
    static constexpr std::size_t size = 64;

    VolumeKey();
    VolumeKey(const VolumeKey&) = delete;
    VolumeKey& operator=(const VolumeKey&) = delete;
    VolumeKey(VolumeKey&&) noexcept;
    VolumeKey& operator=(VolumeKey&&) noexcept;
    ~VolumeKey();

    static VolumeKey random();

    unsigned char* data() { return m_bytes.get(); }
    const unsigned char* data() const { return m_bytes.get(); }

private:
    std::unique_ptr<unsigned char[]> m_bytes;
};

/// The LUKS2 key slots of an encrypted volume or image: a header file that holds one key, once in
/// each slot, under the password of one account, whose short name the slot carries. No data
/// lies behind the header: the key opens an encrypted folder of an ext4 file system. Passwords
/// are never logged. Not thread-safe.
class KeySlots {
public:
    /// The header file's size, which it must have before it is formatted.
    static constexpr std::uint64_t headerFileSize = std::uint64_t{16} << 20;

    /// Sizes the file, which must not exist, and fills slot 0 with a new random key under the
    /// account's password. Answers with the file open.
    static Result<KeySlots> create(const HostPath& file, const std::string& shortName,
                                   const std::string& password, const KeyDerivation& derivation);
    /// Fails with PlatformError::Malformed for a file that holds no LUKS2 header.
    static Result<KeySlots> open(const HostPath& file);

    KeySlots(KeySlots&&) noexcept;
    KeySlots& operator=(KeySlots&&) noexcept;
    ~KeySlots();

    /// Upper case.
    std::string uuid() const;

    /// Fails with PlatformError::NotAllowed when the password opens no slot.
    Result<VolumeKey> keyForPassword(const std::string& password) const;
    bool validatePassword(const std::string& password) const;

    /// The short names of the accounts whose passwords open a slot.
    std::set<std::string> users() const;
    /// With a password that opens a slot: gives the account a slot of its own, in place of the one
    /// it had, derived as costly as the slot that the password opened.
    Result<void> addUser(const std::string& unlockPassword, const std::string& shortName,
                         const std::string& password);
    /// With a password that opens a slot: the account's slot is cleared. The last slot stays.
    Result<void> removeUser(const std::string& unlockPassword, const std::string& shortName);

private:
    struct Header;
    explicit KeySlots(std::unique_ptr<Header> header);

    std::unique_ptr<Header> m_header;
};

} // namespace portavo
