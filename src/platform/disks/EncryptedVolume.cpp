#include "platform/disks/EncryptedVolume.h"

#include "platform/base/Format.h"
#include "platform/files/FileDescriptor.h"

#include <fcntl.h>
#include <linux/fscrypt.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace portavo::encryptedvolume {
namespace {

using Identifier = std::array<unsigned char, FSCRYPT_KEY_IDENTIFIER_SIZE>;

Result<FileDescriptor> openFolder(const HostPath& folder) {
    FileDescriptor descriptor(::open(folder.bytes.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!descriptor)
        return fail(Error::posix(errno, "open " + folder.bytes));
    return descriptor;
}

/// The identifier of the key that the folder's policy asks for.
Result<Identifier> policyKeyOf(int folder, const HostPath& name) {
    fscrypt_get_policy_ex_arg argument{};
    argument.policy_size = sizeof argument.policy;
    if (::ioctl(folder, FS_IOC_GET_ENCRYPTION_POLICY_EX, &argument) != 0) {
        if (errno == ENODATA)
            return fail(PlatformError::Malformed, name.bytes + " is not encrypted");
        return fail(Error::posix(errno, "read the encryption policy of " + name.bytes));
    }
    if (argument.policy.version != FSCRYPT_POLICY_V2)
        return fail(PlatformError::Malformed, name.bytes + " has an older encryption policy");
    Identifier identifier;
    std::memcpy(identifier.data(), argument.policy.v2.master_key_identifier, identifier.size());
    return identifier;
}

/// Answers the identifier that the kernel gives the key.
Result<Identifier> addToFileSystem(int folder, const VolumeKey& key, const HostPath& name) {
    std::vector<unsigned char> buffer(sizeof(fscrypt_add_key_arg) + VolumeKey::size);
    auto* argument = reinterpret_cast<fscrypt_add_key_arg*>(buffer.data());
    argument->key_spec.type = FSCRYPT_KEY_SPEC_TYPE_IDENTIFIER;
    argument->raw_size = VolumeKey::size;
    std::memcpy(argument->raw, key.data(), VolumeKey::size);
    const int added = ::ioctl(folder, FS_IOC_ADD_ENCRYPTION_KEY, argument);
    const int error = errno;
    Identifier identifier;
    std::memcpy(identifier.data(), argument->key_spec.u.identifier, identifier.size());
    std::memset(buffer.data(), 0, buffer.size());
    if (added != 0) {
        if (error == EOPNOTSUPP || error == ENOTTY)
            return fail(PlatformError::Unavailable,
                        fmt::format("The file system of {} cannot encrypt", name));
        return fail(Error::posix(error, "add the key of " + name.bytes));
    }
    return identifier;
}

Result<void> removeFromFileSystem(int folder, const Identifier& identifier, const HostPath& name) {
    fscrypt_remove_key_arg argument{};
    argument.key_spec.type = FSCRYPT_KEY_SPEC_TYPE_IDENTIFIER;
    std::memcpy(argument.key_spec.u.identifier, identifier.data(), identifier.size());
    // The key goes once the files that are still open are closed.
    if (::ioctl(folder, FS_IOC_REMOVE_ENCRYPTION_KEY, &argument) != 0 && errno != ENOKEY)
        return fail(Error::posix(errno, "remove the key of " + name.bytes));
    return {};
}

/// Answers the key's identifier once it is there.
Result<Identifier> addChecked(int folder, const VolumeKey& key, const Identifier& expected,
                              const HostPath& name) {
    const Identifier added = TRY(addToFileSystem(folder, key, name));
    if (added != expected) {
        std::ignore = removeFromFileSystem(folder, added, name);
        return fail(PlatformError::Malformed,
                    fmt::format("The key slots beside {} hold another folder's key", name));
    }
    return added;
}

bool isFolder(const HostPath& path) {
    struct stat status{};
    return ::lstat(path.bytes.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool isFile(const HostPath& path) {
    struct stat status{};
    return ::lstat(path.bytes.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

/// A volume whose encrypted folder lies in another medium. Its own calls come one at a time from
/// the DLManager; the key slots may be asked from any thread.
class EncryptedMedium final : public DiskMedium, private DiskEncryption {
public:
    EncryptedMedium(std::unique_ptr<DiskMedium> holder, std::optional<HostPath> keySlots)
        : m_holder(std::move(holder)), m_keySlots(std::move(keySlots)) {}
    EncryptedMedium(const EncryptedMedium&) = delete;
    EncryptedMedium& operator=(const EncryptedMedium&) = delete;
    ~EncryptedMedium() override { std::ignore = unmount(Unmount::Forced); }

    DiskFacts facts() const override { return m_holder->facts(); }

    Result<HostPath> mount() override {
        const std::lock_guard lock(m_mutex);
        if (!m_key)
            return fail(Error::posix(ENOKEY, "mount " + facts().name));
        const HostPath top = TRY(m_holder->mount());
        HostPath contents = top / contentsName;
        auto added = [&]() -> Result<void> {
            const FileDescriptor folder = TRY(openFolder(contents));
            const Identifier expected = TRY(policyKeyOf(folder.get(), contents));
            TRY(addChecked(folder.get(), *m_key, expected, contents));
            return {};
        }();
        if (!added) {
            std::ignore = m_holder->unmount(Unmount::Forced);
            return fail(added.error());
        }
        m_contents = contents;
        return contents;
    }

    Result<void> unmount(Unmount how) override {
        const std::lock_guard lock(m_mutex);
        if (m_contents) {
            // Taken out before the file system goes, so that a folder of a volume that stays
            // mounted, such as the host's own, is locked again.
            if (const auto folder = openFolder(*m_contents))
                if (const auto identifier = policyKeyOf(folder->get(), *m_contents))
                    std::ignore = removeFromFileSystem(folder->get(), *identifier, *m_contents);
            m_contents.reset();
        }
        return m_holder->unmount(how);
    }

    DiskEncryption* encryption() override { return this; }

private:
    bool isLocked() const override { return m_isLocked; }
    bool isDefaultEffaceable() const override { return false; }

    bool validatePassword(const std::string& password) const override {
        const auto slots = openSlots();
        return slots && slots->validatePassword(password);
    }

    Result<void> unlock(const std::string& password) override {
        const KeySlots slots = TRY(openSlots());
        VolumeKey key = TRY(slots.keyForPassword(password));
        const std::lock_guard lock(m_mutex);
        m_key = std::move(key);
        m_isLocked = false;
        return {};
    }

    std::set<std::string> users() const override {
        const auto slots = openSlots();
        return slots ? slots->users() : std::set<std::string>{};
    }

    Result<void> manageUsers(const std::string& password, const std::vector<User>& adding,
                             const std::vector<User>& removing) override {
        const std::lock_guard lock(m_slotsMutex);
        KeySlots slots = TRY(openSlots());
        if (!slots.validatePassword(password))
            return fail(Error(PlatformError::NotAllowed,
                              "The password opens none of the volume's key slots"));
        for (const User& user : adding)
            TRY(slots.addUser(password, user.shortName, user.password));
        for (const User& user : removing)
            TRY(slots.removeUser(password, user.shortName));
        return {};
    }

    Result<KeySlots> openSlots() const {
        if (m_keySlots)
            return KeySlots::open(*m_keySlots);
        const HostPath top = TRY(m_holder->mount());
        return KeySlots::open(top / keySlotsName);
    }

    const std::unique_ptr<DiskMedium> m_holder;
    const std::optional<HostPath> m_keySlots;
    std::mutex m_mutex;
    /// Changes to the key slots, one at a time.
    std::mutex m_slotsMutex;
    std::optional<VolumeKey> m_key;
    std::optional<HostPath> m_contents;
    std::atomic<bool> m_isLocked = true;
};

} // namespace

bool isEncryptedVolume(const HostPath& top) {
    return isFile(top / keySlotsName) && isFolder(top / contentsName);
}

Result<HostPath> create(const HostPath& top, const std::string& shortName,
                        const std::string& password, const KeyDerivation& derivation,
                        const std::optional<HostPath>& keySlots) {
    const HostPath slotsFile = keySlots.value_or(top / keySlotsName);
    HostPath contents = top / contentsName;
    const KeySlots slots = TRY(KeySlots::create(slotsFile, shortName, password, derivation));
    auto made = [&]() -> Result<void> {
        const VolumeKey key = TRY(slots.keyForPassword(password));
        if (::mkdir(contents.bytes.c_str(), 0755) != 0)
            return fail(Error::posix(errno, "create " + contents.bytes));
        const FileDescriptor folder = TRY(openFolder(contents));
        const Identifier identifier = TRY(addToFileSystem(folder.get(), key, contents));
        fscrypt_policy_v2 policy{};
        policy.version = FSCRYPT_POLICY_V2;
        policy.contents_encryption_mode = FSCRYPT_MODE_AES_256_XTS;
        policy.filenames_encryption_mode = FSCRYPT_MODE_AES_256_CTS;
        policy.flags = FSCRYPT_POLICY_FLAGS_PAD_32;
        std::memcpy(policy.master_key_identifier, identifier.data(), identifier.size());
        if (::ioctl(folder.get(), FS_IOC_SET_ENCRYPTION_POLICY, &policy) != 0) {
            const int error = errno;
            std::ignore = removeFromFileSystem(folder.get(), identifier, contents);
            return fail(Error::posix(error, "encrypt " + contents.bytes));
        }
        return {};
    }();
    if (!made) {
        ::rmdir(contents.bytes.c_str());
        ::unlink(slotsFile.bytes.c_str());
        return fail(made.error());
    }
    return contents;
}

Result<void> removeKey(const HostPath& contents) {
    const FileDescriptor folder = TRY(openFolder(contents));
    const Identifier identifier = TRY(policyKeyOf(folder.get(), contents));
    return removeFromFileSystem(folder.get(), identifier, contents);
}

Result<std::unique_ptr<DiskMedium>> open(std::unique_ptr<DiskMedium> holder,
                                         std::optional<HostPath> keySlots) {
    const HostPath top = TRY(holder->mount());
    if (!isFolder(top / contentsName))
        return fail(PlatformError::Malformed,
                    fmt::format("{} has no encrypted folder", holder->facts().name));
    if (!keySlots)
        TRY(KeySlots::open(top / keySlotsName));
    return std::unique_ptr<DiskMedium>(
        std::make_unique<EncryptedMedium>(std::move(holder), std::move(keySlots)));
}

} // namespace portavo::encryptedvolume
