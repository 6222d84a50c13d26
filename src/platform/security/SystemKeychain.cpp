/*
 * Keeps credentials and passwords in a property list, with only the secrets encrypted. A store
 * reads all items, seals the new secret, changes its section and writes the whole list back; a
 * look-up finds the item and opens its secret. Both take the object's one mutex in the public
 * method, and the private helpers rely on that. The encryption key lies in a second file, and
 * without that same key no stored secret can be opened.
 */
#include "platform/security/SystemKeychain.h"

#include "platform/base/values/PropertyList.h"
#include "platform/files/Files.h"
#include "platform/system/root/SystemRoot.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <mutex>

namespace portavo {

namespace {

// 256 bits, as AES-256 needs.
constexpr std::size_t keySize = 32;
// The nonce length that OpenSSL assumes for GCM, which is why neither seal nor openSecret sets
// one. Another size would have to be set on the context in both.
constexpr std::size_t nonceSize = 12;
// The full length of a GCM tag. With the nonce it makes a sealed secret 28 bytes longer than the
// plain one.
constexpr std::size_t tagSize = 16;
constexpr unsigned rootOnly = 0600;

constexpr char serversKey[] = "servers";
/// Passwords by service, then by account.
constexpr char passwordsKey[] = "passwords";
/// Passwords as an earlier version kept them: by account alone, each item naming its service.
/// They are still found, and one goes once a password for its service and account is stored.
constexpr char accountsKey[] = "accounts";

Error failure(std::string message) {
    return Error(PlatformError::Failed, std::move(message));
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

/// The items lie in one root-only file, each secret sealed with AES-256-GCM under a key of its
/// own root-only file, which is made on first use.
class FileKeychain final : public SystemKeychain {
public:
    Result<void> storeKey(std::string_view key, std::string_view user, std::string_view serverURL,
                          std::string_view description) override {
        // Covers the read, the sealing and the write. Two stores at once could otherwise lose an
        // item, or each make a first key, leaving one secret sealed under a key that was
        // overwritten.
        const std::lock_guard lock(m_mutex);
        // Items that exist but cannot be read end the call here. Going on with an empty dictionary
        // would replace every stored item by the new one.
        Dictionary items = TRY(readItems());
        const Data sealed = TRY(seal(key));
        Dictionary servers = section(items, serversKey);
        // The user and the description stay readable in the file; only the secret is sealed. Any
        // earlier item for this URL is replaced whole.
        servers[std::string(serverURL)] = Dictionary{{"user", std::string(user)},
                                                     {"description", std::string(description)},
                                                     {"secret", sealed}};
        items[serversKey] = std::move(servers);
        return plist::write(itemsFile(), items, rootOnly);
    }

    // No item, a malformed one and a secret that does not open all look the same to the caller:
    // none.
    std::optional<Credential> credentialForServer(std::string_view serverURL) const override {
        const std::lock_guard lock(m_mutex);
        const auto item = lookUp(serversKey, serverURL);
        if (!item)
            return std::nullopt;
        auto secret = openSecret(*item);
        if (!secret)
            return std::nullopt;
        return Credential{.user = item->dictionary().contains("user")
                                      ? item->dictionary().at("user").asString().value_or("")
                                      : "",
                          .secret = std::move(*secret)};
    }

    Result<void> storePassword(std::string_view password, std::string_view account,
                               std::string_view service) override {
        const std::lock_guard lock(m_mutex);
        Dictionary items = TRY(readItems());
        const Data sealed = TRY(seal(password));
        // `section` returns copies, so each level is changed and then put back into the one around
        // it, from the inside out. Without those assignments the new password would never reach
        // `items`.
        Dictionary passwords = section(items, passwordsKey);
        Dictionary ofService = section(passwords, service);
        ofService[std::string(account)] = Dictionary{{"secret", sealed}};
        passwords[std::string(service)] = std::move(ofService);
        items[passwordsKey] = std::move(passwords);
        Dictionary accounts = section(items, accountsKey);
        // Only an old item of this very service goes. If the old item "Home" names service A,
        // storing "Home" for service B leaves it, and passwordForAccount still finds it for A. The
        // removal goes to disk in the same write as the new password.
        if (const auto earlier = accounts.find(account);
            earlier != accounts.end() && isOfService(earlier->second, service)) {
            accounts.erase(earlier);
            items[accountsKey] = std::move(accounts);
        }
        return plist::write(itemsFile(), items, rootOnly);
    }

    std::optional<std::string> passwordForAccount(std::string_view account,
                                                  std::string_view service) const override {
        const std::lock_guard lock(m_mutex);
        const auto items = readItems();
        if (!items)
            return std::nullopt;
        // The newer section comes first and decides: if its item is there but does not open, the
        // old section is not tried.
        if (const auto item = entry(section(section(*items, passwordsKey), service), account))
            return openSecret(*item);
        if (const auto item = entry(section(*items, accountsKey), account);
            item && isOfService(*item, service))
            return openSecret(*item);
        return std::nullopt;
    }

private:
    static Path itemsFile() { return platformStatePath("keychain.plist"); }
    static Path keyFile() { return platformStatePath("keychain.key"); }

    // Gives an empty dictionary if the section is missing or of another kind, so a first store
    // needs no special case.
    static Dictionary section(const Dictionary& items, std::string_view name) {
        const auto found = items.find(name);
        return found != items.end() && found->second.is(Value::Kind::Dictionary)
                   ? found->second.dictionary()
                   : Dictionary{};
    }

    // No file means an empty keychain, but a file that cannot be read is an error, and the stores
    // depend on that difference.
    static Result<Dictionary> readItems() {
        if (!files::isPresent(itemsFile()))
            return Dictionary{};
        return plist::readDictionary(itemsFile());
    }

    // Only dictionaries are handed out, so callers may call `dictionary()` on the result without
    // checking its kind.
    static std::optional<Value> entry(const Dictionary& entries, std::string_view name) {
        const auto found = entries.find(name);
        if (found == entries.end() || !found->second.is(Value::Kind::Dictionary))
            return std::nullopt;
        return found->second;
    }

    // Called with the mutex held. It must not lock again, since a std::mutex is not recursive.
    static std::optional<Value> lookUp(std::string_view sectionName, std::string_view name) {
        const auto items = readItems();
        return items ? entry(section(*items, sectionName), name) : std::nullopt;
    }

    // An item whose service is not a string matches no service, not even an empty one, because an
    // empty optional equals no string.
    static bool isOfService(const Value& item, std::string_view service) {
        return item["service"].asString() == service;
    }

    static Result<std::string> key() {
        if (files::isPresent(keyFile())) {
            std::string bytes = TRY(files::read(keyFile()));
            // A key of the wrong size is reported and left in place. A new key in its stead could
            // open none of the secrets sealed so far.
            if (bytes.size() != keySize)
                return std::unexpected(failure("The keychain's key is damaged"));
            return bytes;
        }
        std::string bytes(keySize, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), keySize) != 1)
            return std::unexpected(failure("No random bytes for the keychain's key"));
        // The key is written before it is returned, so that nothing gets sealed under a key that
        // could not be kept.
        TRY(files::write(keyFile(), bytes, rootOnly));
        return bytes;
    }

    // Lays out nonce, ciphertext and tag in one run of bytes. A secret of 10 bytes gives 38: the
    // nonce at 0 to 11, the ciphertext at 12 to 21 and the tag at 22 to 37. openSecret takes it
    // apart by the same sizes, so the two must change together.
    static Result<Data> seal(std::string_view secret) {
        const std::string keyBytes = TRY(key());
        std::string sealed(nonceSize + secret.size() + tagSize, '\0');
        auto* out = reinterpret_cast<unsigned char*>(sealed.data());
        // A new nonce for each secret, as all share one key: GCM loses both its secrecy and its
        // protection against changes when a nonce is used twice under the same key.
        if (RAND_bytes(out, nonceSize) != 1)
            return std::unexpected(failure("No random bytes for the keychain"));
        const CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
        int length = 0;
        int finalLength = 0;
        // The order is OpenSSL's: the tag can be fetched only after the final step. GCM does not
        // pad, so the ciphertext is as long as the secret and the tag's place is known beforehand.
        if (!context ||
            EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                               reinterpret_cast<const unsigned char*>(keyBytes.data()), out) != 1 ||
            EVP_EncryptUpdate(context.get(), out + nonceSize, &length,
                              reinterpret_cast<const unsigned char*>(secret.data()),
                              static_cast<int>(secret.size())) != 1 ||
            EVP_EncryptFinal_ex(context.get(), out + nonceSize + length, &finalLength) != 1 ||
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagSize,
                                out + nonceSize + secret.size()) != 1)
            return std::unexpected(failure("The keychain could not seal the secret"));
        return Data{std::move(sealed)};
    }

    static std::optional<std::string> openSecret(const Value& item) {
        const auto found = item.dictionary().find("secret");
        if (found == item.dictionary().end())
            return std::nullopt;
        const auto sealed = found->second.asData();
        const auto keyBytes = key();
        // Below 28 bytes there is no room for nonce and tag, and the unsigned subtraction that
        // follows would wrap round to a huge size. Exactly 28 bytes is an empty secret.
        if (!sealed || !keyBytes || sealed->bytes.size() < nonceSize + tagSize)
            return std::nullopt;
        const std::string& bytes = sealed->bytes;
        const std::size_t secretSize = bytes.size() - nonceSize - tagSize;
        const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
        std::string secret(secretSize, '\0');
        const CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
        int length = 0;
        int finalLength = 0;
        // A copy, because the control call takes a pointer to bytes that are not const.
        std::string tag = bytes.substr(nonceSize + secretSize);
        // The expected tag must be set before the final step, which is where it is compared. Until
        // then the decrypted bytes are unproven, so a wrong key or a changed byte yields none and
        // not a garbled secret.
        if (!context ||
            EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                               reinterpret_cast<const unsigned char*>(keyBytes->data()), in) != 1 ||
            EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(secret.data()),
                              &length, in + nonceSize, static_cast<int>(secretSize)) != 1 ||
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) != 1 ||
            EVP_DecryptFinal_ex(context.get(),
                                reinterpret_cast<unsigned char*>(secret.data()) + length,
                                &finalLength) != 1)
            return std::nullopt;
        return secret;
    }

    // Mutable because the const look-ups lock it too.
    mutable std::mutex m_mutex;
};

} // namespace

std::shared_ptr<SystemKeychain> SystemKeychain::createDefault() {
    return std::make_shared<FileKeychain>();
}

} // namespace portavo
