/*
 * Keeps a volume's key in a LUKS2 header file through libcryptsetup, wrapped once per key slot
 * under a password. A token of type "portavo-user" ties each named slot to an account, and the
 * accounts are read from these tokens afresh on each call, so there is no second list to keep in
 * step. KeySlots forwards to Header, which owns the library's device context. addUser() and
 * removeUser() first open a slot with the given password and change nothing if that fails.
 */
#include "platform/disks/KeySlots.h"

#include "platform/base/Format.h"
#include "platform/base/text/Text.h"

#include <fcntl.h>
#include <libcryptsetup.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace portavo {
namespace {

/// The type of the tokens that name a slot's account. Its short name is kept in hexadecimal, so
/// that no name needs escaping in the header's JSON.
constexpr std::string_view userTokenType = "portavo-user";

// The library answers failures as negative errno values, so -ENOSPC becomes ENOSPC; a code that is
// not negative has no errno to give and becomes EIO.
Error cryptError(int code, std::string_view context) {
    return Error::posix(code < 0 ? -code : EIO, context);
}

Error wrongPassword() {
    return Error(PlatformError::NotAllowed, "The password opens none of the volume's key slots");
}

/// The library writes its messages to the standard error unless told otherwise; they are of no
/// use to a person, and passwords never appear in them.
void silenceLibrary() {
    // The null device makes the callback the default for the whole process, so once is enough.
    // create() and open() call this before their first crypt_init().
    static std::once_flag once;
    std::call_once(
        once, [] { crypt_set_log_callback(nullptr, [](int, const char*, void*) {}, nullptr); });
}

// Given iterations are used as they stand, without a benchmark: cheap() comes out as PBKDF2 with
// 1000.
crypt_pbkdf_type pbkdfOf(const KeyDerivation& derivation) {
    if (derivation.kind == KeyDerivation::Kind::Pbkdf2)
        return {.type = CRYPT_KDF_PBKDF2,
                .hash = "sha256",
                .time_ms = 0,
                .iterations = derivation.iterations,
                .max_memory_kb = 0,
                .parallel_threads = 0,
                .flags = derivation.iterations ? CRYPT_PBKDF_NO_BENCHMARK : 0u};
    // With 0 iterations the library picks the cost itself, aiming at 2000 ms within the memory
    // limit, which is 1048576 KiB (1 GiB) unless the caller sets another.
    return {.type = CRYPT_KDF_ARGON2ID,
            .hash = "sha256",
            .time_ms = derivation.iterations ? 0u : 2000u,
            .iterations = derivation.iterations,
            .max_memory_kb = derivation.memoryKiB ? derivation.memoryKiB : 1048576u,
            .parallel_threads = 4,
            .flags = derivation.iterations ? CRYPT_PBKDF_NO_BENCHMARK : 0u};
}

// The unsigned type matters for bytes above 0x7F: a plain char could be negative and would not
// format as two digits.
std::string hexOf(std::string_view bytes) {
    std::string hex;
    for (const unsigned char byte : bytes)
        hex += fmt::format("{:02x}", byte);
    return hex;
}

// The reverse of hexOf(), taking lower case only: "6a" is 6 * 16 + 10 = 106, the letter j. An odd
// length or another character gives none; empty input gives an empty string.
std::optional<std::string> fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (std::size_t at = 0; at < hex.size(); at += 2) {
        unsigned value = 0;
        for (const char digit : hex.substr(at, 2)) {
            const auto position = std::string_view("0123456789abcdef").find(digit);
            if (position == std::string_view::npos)
                return std::nullopt;
            value = value * 16 + static_cast<unsigned>(position);
        }
        bytes += static_cast<char>(value);
    }
    return bytes;
}

/// The first string after `"name":` in JSON that the library wrote.
std::optional<std::string> stringMember(std::string_view json, std::string_view name) {
    // A plain text search, not a parser. The quotes in the pattern keep "portavo-user" from
    // matching "user", and hexadecimal values hold no quote that could end them early.
    const auto key = json.find(fmt::format("\"{}\"", name));
    if (key == std::string_view::npos)
        return std::nullopt;
    // A missing colon or quote carries npos through these searches to the check below.
    const auto open = json.find('"', json.find(':', key));
    const auto close = open == std::string_view::npos ? open : json.find('"', open + 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    return std::string(json.substr(open + 1, close - open - 1));
}

/// The slot numbers of a token's "keyslots" array.
std::vector<int> slotsMember(std::string_view json) {
    std::vector<int> slots;
    const auto key = json.find("\"keyslots\"");
    if (key == std::string_view::npos)
        return slots;
    const auto open = json.find('[', key);
    const auto close = json.find(']', open);
    if (open == std::string_view::npos || close == std::string_view::npos)
        return slots;
    // -1 means that no digit is pending. The list "0","12" gives 0 and 12: the quote after each
    // number stores it, and since the numbers are quoted strings, the last one is stored too.
    int number = -1;
    for (const char each : json.substr(open + 1, close - open - 1)) {
        if (each >= '0' && each <= '9')
            number = (number < 0 ? 0 : number * 10) + (each - '0');
        else if (number >= 0)
            slots.push_back(std::exchange(number, -1));
    }
    return slots;
}

} // namespace

// The key

VolumeKey::VolumeKey() : m_bytes(std::make_unique<unsigned char[]>(size)) {}
// Leaves the other key without bytes, so its data() is null from then on.
VolumeKey::VolumeKey(VolumeKey&&) noexcept = default;
// Written out because a defaulted assignment would free the old key's bytes without wiping them.
VolumeKey& VolumeKey::operator=(VolumeKey&& other) noexcept {
    if (m_bytes)
        OPENSSL_cleanse(m_bytes.get(), size);
    m_bytes = std::move(other.m_bytes);
    return *this;
}
// OPENSSL_cleanse() is used since a plain memset() before a free may be optimised away. A key that
// was moved from has nothing to wipe.
VolumeKey::~VolumeKey() {
    if (m_bytes)
        OPENSSL_cleanse(m_bytes.get(), size);
}

// Throws when the generator fails, instead of answering a Result, so that the zeroed buffer never
// passes for a key.
VolumeKey VolumeKey::random() {
    VolumeKey key;
    if (RAND_bytes(key.data(), static_cast<int>(size)) != 1)
        throw std::runtime_error("No random bytes for a volume key");
    return key;
}

// The header

struct KeySlots::Header {
    // Null until crypt_init() fills it in. Owned here and freed once, which is why a Header cannot
    // be copied.
    crypt_device* device = nullptr;
    Header() = default;
    Header(const Header&) = delete;
    Header& operator=(const Header&) = delete;
    ~Header() { crypt_free(device); }

    /// Slot number to the account it is for.
    std::map<int, std::string> accounts() const {
        // Tokens that are of another type, or whose name does not decode, are passed over, so
        // their slots do not appear. If two tokens name one slot, the later one wins.
        std::map<int, std::string> found;
        for (int token = 0; token < crypt_token_max(CRYPT_LUKS2); ++token) {
            const char* type = nullptr;
            const crypt_token_info status = crypt_token_status(device, token, &type);
            if (status == CRYPT_TOKEN_INACTIVE || status == CRYPT_TOKEN_INVALID || !type ||
                type != userTokenType)
                continue;
            const char* json = nullptr;
            if (crypt_token_json_get(device, token, &json) < 0 || !json)
                continue;
            const auto name = stringMember(json, "user");
            const auto decoded = name ? fromHex(*name) : std::nullopt;
            if (!decoded)
                continue;
            // A token can list a slot that is no longer in use. The comparison is "at least
            // active" because the last active slot has a higher status value of its own.
            for (const int slot : slotsMember(json))
                if (crypt_keyslot_status(device, slot) >= CRYPT_SLOT_ACTIVE)
                    found[slot] = *decoded;
        }
        return found;
    }

    // Only tokens of this type are listed, so clearSlot() does not delete those of other kinds.
    // crypt_token_is_assigned() answers 0 for yes.
    std::vector<int> tokensOfSlot(int slot) const {
        std::vector<int> tokens;
        for (int token = 0; token < crypt_token_max(CRYPT_LUKS2); ++token) {
            const char* type = nullptr;
            const crypt_token_info status = crypt_token_status(device, token, &type);
            if (status != CRYPT_TOKEN_INACTIVE && type && type == userTokenType &&
                crypt_token_is_assigned(device, token, slot) == 0)
                tokens.push_back(token);
        }
        return tokens;
    }

    // Slot 1 for "jo" is written as {"type":"portavo-user","keyslots":["1"],"user":"6a6f"}, the
    // form that accounts() reads back. The doubled braces are fmt's escape for single ones.
    Result<void> nameSlot(int slot, const std::string& shortName) {
        const std::string json = fmt::format(R"({{"type":"{}","keyslots":["{}"],"user":"{}"}})",
                                             userTokenType, slot, hexOf(shortName));
        if (const int token = crypt_token_json_set(device, CRYPT_ANY_TOKEN, json.c_str());
            token < 0)
            return fail(cryptError(token, "name a key slot"));
        return {};
    }

    // Null JSON deletes a token. The tokens go first, so that none is left to give the old
    // account's name to a later slot with the same number.
    Result<void> clearSlot(int slot) {
        for (const int token : tokensOfSlot(slot))
            crypt_token_json_set(device, token, nullptr);
        if (const int cleared = crypt_keyslot_destroy(device, slot); cleared < 0)
            return fail(cryptError(cleared, "clear a key slot"));
        return {};
    }

    /// Answers the slot that the password opened.
    Result<int> key(const std::string& password, VolumeKey& key) const {
        // Goes in as the room in the buffer and comes back as the length of the key, which is
        // checked below.
        std::size_t size = VolumeKey::size;
        const int slot =
            crypt_volume_key_get(device, CRYPT_ANY_SLOT, reinterpret_cast<char*>(key.data()), &size,
                                 password.data(), password.size());
        // The library answers -EPERM when no slot takes the password and -ENOENT when there is no
        // slot to try; both are reported as a wrong password.
        if (slot == -EPERM || slot == -ENOENT)
            return fail(wrongPassword());
        if (slot < 0)
            return fail(cryptError(slot, "open the volume's key slots"));
        // A header with a shorter key, say 32 bytes, opens but would leave the rest of the buffer
        // zero.
        if (size != VolumeKey::size)
            return fail(PlatformError::Malformed, "The volume's key has the wrong size");
        return slot;
    }
};

// This and the next three are defined here because Header is an incomplete type for those who
// include the class, and the unique_ptr needs the full type to delete it.
KeySlots::KeySlots(std::unique_ptr<Header> header) : m_header(std::move(header)) {}
KeySlots::KeySlots(KeySlots&&) noexcept = default;
KeySlots& KeySlots::operator=(KeySlots&&) noexcept = default;
KeySlots::~KeySlots() = default;

Result<KeySlots> KeySlots::create(const HostPath& file, const std::string& shortName,
                                  const std::string& password, const KeyDerivation& derivation) {
    silenceLibrary();
    {
        // O_EXCL makes an existing file an error, so the unlink() calls below only remove a file
        // that this call made.
        const int made = ::open(file.bytes.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (made < 0)
            return fail(Error::posix(errno, "create " + file.bytes));
        const bool sized = ::ftruncate(made, static_cast<off_t>(headerFileSize)) == 0;
        // Kept before close(), which may change errno.
        const int error = errno;
        ::close(made);
        if (!sized) {
            ::unlink(file.bytes.c_str());
            return fail(Error::posix(error, "size " + file.bytes));
        }
    }
    // The lambda gathers the failures of the later steps, TRY included, in one result, so that one
    // check after it removes the file. The header is released by then.
    auto made = [&]() -> Result<KeySlots> {
        auto header = std::make_unique<Header>();
        if (const int opened = crypt_init(&header->device, file.bytes.c_str()); opened < 0)
            return fail(cryptError(opened, "open " + file.bytes));
        // `params` only points to this, so it must live until crypt_format() is done.
        crypt_pbkdf_type pbkdf = pbkdfOf(derivation);
        crypt_params_luks2 params{};
        params.pbkdf = &pbkdf;
        // Wiped when the lambda ends; from then on the key is to be had only through a password.
        const VolumeKey key = VolumeKey::random();
        // Formatting stores no key: until the slot is added below, no password opens the header.
        // The null UUID lets the library make one, which uuid() answers.
        if (const int formatted =
                crypt_format(header->device, CRYPT_LUKS2, "aes", "xts-plain64", nullptr,
                             reinterpret_cast<const char*>(key.data()), VolumeKey::size, &params);
            formatted < 0)
            return fail(cryptError(formatted, "format " + file.bytes));
        const int slot = crypt_keyslot_add_by_volume_key(
            header->device, CRYPT_ANY_SLOT, reinterpret_cast<const char*>(key.data()),
            VolumeKey::size, password.data(), password.size());
        if (slot < 0)
            return fail(cryptError(slot, "fill a key slot of " + file.bytes));
        TRY(header->nameSlot(slot, shortName));
        return KeySlots(std::move(header));
    }();
    if (!made)
        ::unlink(file.bytes.c_str());
    return made;
}

Result<KeySlots> KeySlots::open(const HostPath& file) {
    silenceLibrary();
    auto header = std::make_unique<Header>();
    // This only opens the file; crypt_load() is what reads and checks the header.
    if (const int opened = crypt_init(&header->device, file.bytes.c_str()); opened < 0)
        return fail(cryptError(opened, "open " + file.bytes));
    if (crypt_load(header->device, CRYPT_LUKS2, nullptr) < 0)
        return fail(PlatformError::Malformed, file.bytes + " holds no key slots");
    return KeySlots(std::move(header));
}

std::string KeySlots::uuid() const {
    const char* text = crypt_get_uuid(m_header->device);
    return text ? text::uppercased(text) : std::string();
}

// When no slot opens, `key` is wiped and freed on the way out, so a caller never gets a partly
// filled one.
Result<VolumeKey> KeySlots::keyForPassword(const std::string& password) const {
    VolumeKey key;
    TRY(m_header->key(password, key));
    return key;
}

// Costs as much as a real unlock, since the key is derived and then dropped. A header that cannot
// be read also gives false, not just a wrong password.
bool KeySlots::validatePassword(const std::string& password) const {
    return keyForPassword(password).has_value();
}

// An account with two slots is listed once, and a slot without a token is not listed.
std::set<std::string> KeySlots::users() const {
    std::set<std::string> names;
    for (const auto& [slot, name] : m_header->accounts())
        names.insert(name);
    return names;
}

Result<void> KeySlots::addUser(const std::string& unlockPassword, const std::string& shortName,
                               const std::string& password) {
    VolumeKey key;
    // The slot number is kept because the new slot takes over its costs.
    const int opened = TRY(m_header->key(unlockPassword, key));
    crypt_pbkdf_type pbkdf{};
    if (crypt_keyslot_get_pbkdf(m_header->device, opened, &pbkdf) == 0) {
        // Without this flag the library could measure the machine again instead of using the
        // copied costs: beside a slot with 1000 iterations the new one gets 1000 as well.
        pbkdf.flags |= CRYPT_PBKDF_NO_BENCHMARK;
        crypt_set_pbkdf_type(m_header->device, &pbkdf);
    }
    // Taken before the new slot is named, so that the loop at the end cannot clear it. If jo has
    // slot 1 and the new one is 2, this still lists only 1 for jo. Since both exist for a moment,
    // replacing a password needs a free slot too.
    const auto earlier = m_header->accounts();
    const int slot = crypt_keyslot_add_by_volume_key(
        m_header->device, CRYPT_ANY_SLOT, reinterpret_cast<const char*>(key.data()),
        VolumeKey::size, password.data(), password.size());
    if (slot < 0)
        return fail(cryptError(slot, "fill a key slot"));
    if (auto named = m_header->nameSlot(slot, shortName); !named) {
        // A slot without a name would still open the volume, but users() would not list it and
        // removeUser() could not find it.
        crypt_keyslot_destroy(m_header->device, slot);
        return named;
    }
    // Only once the new slot is there, so that the account never has none.
    for (const auto& [each, name] : earlier)
        if (name == shortName)
            TRY(m_header->clearSlot(each));
    return {};
}

Result<void> KeySlots::removeUser(const std::string& unlockPassword, const std::string& shortName) {
    VolumeKey key;
    // The key itself is not used; opening a slot is the proof that the caller may change them.
    TRY(m_header->key(unlockPassword, key));
    const auto accounts = m_header->accounts();
    std::vector<int> slots;
    for (const auto& [slot, name] : accounts)
        if (name == shortName)
            slots.push_back(slot);
    int active = 0;
    // Counts slots without a name too, since they also open the volume.
    for (int slot = 0; slot < crypt_keyslot_max(CRYPT_LUKS2); ++slot)
        active += crypt_keyslot_status(m_header->device, slot) >= CRYPT_SLOT_ACTIVE ? 1 : 0;
    // Compares all of the account's slots with all active ones: two of two is refused, one of two
    // goes on. An account without a slot passes, and the call then succeeds without a change.
    if (!slots.empty() && static_cast<int>(slots.size()) >= active)
        return fail(PlatformError::NotAllowed,
                    fmt::format("{} holds the volume's last key slot", shortName));
    // Stops at the first failure; slots cleared before it stay cleared.
    for (const int slot : slots)
        TRY(m_header->clearSlot(slot));
    return {};
}

} // namespace portavo
