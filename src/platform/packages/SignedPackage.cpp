/*
 * Builds, opens, verifies and installs packages, which consist of a header line, a two-byte
 * signature length, the signature and a tar archive. On the making side, archiveOf() packs files
 * and build() signs the result. On the receiving side, open() only takes the parts apart and says
 * nothing of trust; trustLevel() tries the signature against the installed public keys, and
 * install() asks for that level before it reads the archive. Signing and verifying both go through
 * signedBytes(), so the two sides must keep agreeing on it.
 */
#include "platform/packages/SignedPackage.h"

#include "platform/base/Format.h"
#include "platform/files/Files.h"
#include "platform/system/root/SystemRoot.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

using ArchiveReader = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
using ArchiveWriter = std::unique_ptr<struct archive, decltype(&archive_write_free)>;

namespace portavo::packages {

namespace {

// Part of the signed bytes as well as of the file, so a change here invalidates every package
// already signed.
constexpr std::string_view magic = "PORTAVO-PACKAGE 1\n";
// 512 shifted by 20 is 536,870,912 bytes, or 512 MiB. Packages are held in memory whole.
constexpr std::size_t packageSizeLimit = std::size_t{512} << 20;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

const unsigned char* raw(std::string_view bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

// Gives a null key if the text cannot be parsed, which callers must check. The BIO reads straight
// from `pem` without copying it, so it must not outlive this call.
Key readKey(std::string_view pem, bool isPrivate) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (!bio)
        return {nullptr, EVP_PKEY_free};
    return {isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                      : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
            EVP_PKEY_free};
}

std::string pemOf(EVP_PKEY* key, bool isPrivate) {
    Bio bio(BIO_new(BIO_s_mem()), BIO_free);
    // No cipher is given, so the private key is written unencrypted and readKey() needs no
    // passphrase.
    if (isPrivate)
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    else
        PEM_write_bio_PUBKEY(bio.get(), key);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // The data belongs to the BIO and is freed with it, hence the copy.
    return std::string(data, static_cast<std::size_t>(length));
}

bool verifies(std::string_view publicKeyPem, std::string_view signature, std::string_view signed_) {
    const Key key = readKey(publicKeyPem, false);
    // Any other kind of key is refused, even if its signature would match.
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        return false;
    DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so OpenSSL wants a null digest and the whole message in one
    // call. The results are compared with 1 because failure may be 0 or negative, and a negative
    // number would pass as true.
    return context &&
           EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), raw(signature), signature.size(), raw(signed_),
                            signed_.size()) == 1;
}

/// What the signature covers: the header too, so that it cannot be moved to another format.
std::string signedBytes(std::string_view archive) {
    return std::string(magic) + std::string(archive);
}

struct Entry {
    Path path;
    bool isFolder = false;
    unsigned mode = 0644;
    std::string contents;
};

// Reads the whole archive into memory, plain or compressed with gzip. One bad entry fails it all,
// so the caller never gets a partial list.
Result<std::vector<Entry>> entriesOf(std::string_view archive) {
    const ArchiveReader reader(archive_read_new(), archive_read_free);
    archive_read_support_format_tar(reader.get());
    archive_read_support_filter_gzip(reader.get());
    if (archive_read_open_memory(reader.get(), archive.data(), archive.size()) != ARCHIVE_OK)
        return fail(PlatformError::Malformed, "The package holds no archive.");

    std::vector<Entry> entries;
    archive_entry* header = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader.get(), &header)) == ARCHIVE_OK) {
        std::string_view name =
            archive_entry_pathname(header) ? archive_entry_pathname(header) : "";
        // Archives made from "." name their entries "./a/b", which becomes "a/b" here. The entry
        // for the folder itself, "./" or ".", ends up empty or as "." and is skipped below.
        while (name.starts_with("./"))
            name.remove_prefix(2);
        Entry entry{.path = Path(std::string(name))};
        const auto components = entry.path.components();
        // Judged component by component, not by where the joined path would end up. An absolute
        // name like "/a" fails as well.
        const bool staysBelow = !name.empty() && !entry.path.isAbsolute() && !components.empty() &&
                                std::ranges::all_of(components, [](const std::string& component) {
                                    return Path::isComponent(component);
                                });
        if (name == "." || name.empty())
            continue;
        if (!staysBelow)
            return fail(PlatformError::NotAllowed,
                        fmt::format("The package's entry {} leaves its destination.", name));

        const auto type = archive_entry_filetype(header);
        // A hard link can carry the type of a regular file, so it is asked for separately. With
        // links of both kinds refused, no entry can redirect the writing of a later one.
        if (archive_entry_hardlink(header) || (type != AE_IFREG && type != AE_IFDIR))
            return fail(PlatformError::NotAllowed,
                        fmt::format("The package's entry {} is neither file nor folder.", name));
        entry.isFolder = type == AE_IFDIR;
        // No set-id bits: a package installs data, not privileges.
        entry.mode = archive_entry_perm(header) & 0777;
        std::array<char, 16384> buffer;
        // Zero ends the entry's data and ends the loop; errors are negative, so they enter the
        // loop and are caught inside. An entry without data ends at once.
        while (const auto length = archive_read_data(reader.get(), buffer.data(), buffer.size())) {
            if (length < 0)
                return fail(PlatformError::Malformed, "The package's archive is damaged.");
            entry.contents.append(buffer.data(), static_cast<std::size_t>(length));
        }
        entries.push_back(std::move(entry));
    }
    // The loop stops at anything but ARCHIVE_OK, warnings included. Only ARCHIVE_EOF means that
    // all entries were seen; without this check an archive cut short would pass as a smaller one.
    if (status != ARCHIVE_EOF)
        return fail(PlatformError::Malformed, "The package's archive is damaged.");
    return entries;
}

} // namespace

Path SignedPackage::anchorsFolder() {
    return platformStatePath("package-anchors/");
}

Result<SignedPackage> SignedPackage::open(const Path& file) {
    const std::string bytes = TRY(files::read(file, packageSizeLimit));
    std::string_view rest = bytes;
    // The two extra bytes guarantee that the length can be read below.
    if (!rest.starts_with(magic) || rest.size() < magic.size() + 2)
        return fail(PlatformError::Malformed, fmt::format("{} is no package.", file));
    rest.remove_prefix(magic.size());
    // High byte first: 0x00 0x40 gives 64, the size of an Ed25519 signature. Without the casts, a
    // byte from 0x80 up could be taken as negative where char is signed.
    const std::size_t length =
        (static_cast<unsigned char>(rest[0]) << 8) | static_cast<unsigned char>(rest[1]);
    rest.remove_prefix(2);
    // A length of 0 is accepted here; such a package merely verifies against no key.
    if (rest.size() < length)
        return fail(PlatformError::Malformed, fmt::format("{} is cut short.", file));
    return SignedPackage(std::string(rest.substr(0, length)), std::string(rest.substr(length)));
}

SigningKey SignedPackage::generateSigningKey() {
    EVP_PKEY* made = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    const Key key(made, EVP_PKEY_free);
    return {pemOf(key.get(), true), pemOf(key.get(), false)};
}

// Packs regular files only, uncompressed and in the order of their paths. The paths must be
// relative, since entriesOf() refuses absolute ones.
Result<std::string> SignedPackage::archiveOf(const std::map<Path, std::string>& files) {
    const ArchiveWriter writer(archive_write_new(), archive_write_free);
    archive_write_set_format_pax_restricted(writer.get());
    // 64 shifted by 20 is 67,108,864 bytes, the most that the finished archive may take, headers
    // and padding included.
    std::vector<char> buffer(std::size_t{64} << 20);
    std::size_t used = 0;
    if (archive_write_open_memory(writer.get(), buffer.data(), buffer.size(), &used) != ARCHIVE_OK)
        return fail(PlatformError::Failed, "No archive could be made.");
    for (const auto& [path, contents] : files) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            archive_entry_free);
        archive_entry_set_pathname(entry.get(), path.string().c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        // The size is part of the tar header, which is written before the contents, so it must be
        // known by then.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(contents.size()));
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK ||
            archive_write_data(writer.get(), contents.data(), contents.size()) < 0)
            return fail(PlatformError::Failed, archive_error_string(writer.get()));
    }
    // Closing writes the end of the archive, so `used` is final only afterwards.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return fail(PlatformError::Failed, "The archive is too large.");
    return std::string(buffer.data(), used);
}

// The archive is signed as it is, without a look at its entries. The key must be Ed25519, as
// verifies() accepts no other.
Result<std::string> SignedPackage::build(std::string_view archive, std::string_view privateKeyPem) {
    const Key key = readKey(privateKeyPem, true);
    if (!key)
        return fail(PlatformError::Malformed, "The signing key cannot be read.");
    const std::string message = signedBytes(archive);
    DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t length = 0;
    // With a null buffer the second call only reports how much room the signature needs.
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, raw(message), message.size()) != 1)
        return fail(PlatformError::Failed, "The package cannot be signed.");
    std::string signature(length, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       raw(message), message.size()) != 1)
        return fail(PlatformError::Failed, "The package cannot be signed.");
    // The signing call sets the actual length, which is also what the header records.
    signature.resize(length);

    // The layout that open() takes apart: a signature of 64 bytes is preceded by 0x00 0x40.
    std::string package(magic);
    package += static_cast<char>((length >> 8) & 0xff);
    package += static_cast<char>(length & 0xff);
    package += signature;
    package += archive;
    return package;
}

// Reads the folder anew on each call, so a key that is added or removed counts from the next one.
// If the folder cannot be listed, the package counts as unsigned.
TrustLevel SignedPackage::trustLevel() const {
    const Path folder = anchorsFolder();
    const auto names = files::list(folder);
    if (!names)
        return TrustLevel::Unsigned;
    const std::string message = signedBytes(m_archive);
    for (const std::string& name : *names) {
        if (!name.ends_with(".pem"))
            continue;
        const auto status = files::status(folder / name);
        // A key counts only if it is a regular file that belongs to root and that group and others
        // cannot write: 0644 passes, 0664 does not.
        if (!status || !status->isFile() || status->owner.user != 0 || (status->mode & 022) != 0)
            continue;
        // Keys are read up to 65,536 bytes. One that cannot be read or does not match is passed
        // over, and the first match decides.
        if (auto key = files::read(folder / name, 1 << 16);
            key && verifies(*key, m_signature, message))
            return TrustLevel::SignedByAnchor;
    }
    return TrustLevel::Unsigned;
}

Result<void> SignedPackage::install(const Path& destination, TrustLevel minimumTrust) const {
    // Levels are compared by their numbers, so the enumerators of TrustLevel must rise with the
    // trust they stand for.
    if (std::to_underlying(trustLevel()) < std::to_underlying(minimumTrust))
        return fail(PlatformError::NotAllowed, "The package is not signed by a trusted key.");

    // Every entry is judged before the first is written.
    const std::vector<Entry> entries = TRY(entriesOf(m_archive));
    // Entries are written in the archive's order. A failed write ends the loop, and what was
    // written before it stays.
    for (const Entry& entry : entries) {
        const Path target = destination.asFolder() / entry.path;
        if (entry.isFolder) {
            // The owner's bits are added so that later entries can be written inside: 0555 becomes
            // 0755.
            TRY(files::createFolders(target.asFolder(), entry.mode | 0700));
        } else {
            // An archive need not list its folders; those from archiveOf() never do.
            TRY(files::createFolders(target.parent()));
            TRY(files::write(target, entry.contents, entry.mode));
        }
    }
    return {};
}

} // namespace portavo::packages
