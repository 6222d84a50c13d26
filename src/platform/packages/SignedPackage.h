#pragma once

#include "platform/base/Result.h"
#include "platform/files/Path.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>

/// Software packages of the platform's own format: a header, an Ed25519 signature and a tar
/// archive of the files to put in place. Thread-safe.
namespace portavo::packages {

/// The package service's scale: what an install may require of a package.
enum class TrustLevel : int {
    Unsigned = 0,
    /// Signed by a key among the anchors of this computer.
    SignedByAnchor = 500,
};

struct SigningKey {
    std::string privateKeyPem;
    std::string publicKeyPem;
};

class SignedPackage {
public:
    /// Where this computer keeps the public keys, one "*.pem" file each, that packages may be
    /// signed with. A file counts only if root owns it and nobody else may write it.
    static Path anchorsFolder();

    /// Reads the header and the signature; the archive is not looked at yet.
    static Result<SignedPackage> open(const Path& file);

    // Making packages, as those who publish them do.
    static SigningKey generateSigningKey();
    /// A tar archive of these regular files, by their paths below the destination.
    static Result<std::string> archiveOf(const std::map<Path, std::string>& files);
    static Result<std::string> build(std::string_view archive, std::string_view privateKeyPem);

    TrustLevel trustLevel() const;

    /// Puts the archive's files and folders below `destination`, once the package has been found
    /// to reach `minimumTrust` and every entry to be a file or folder that stays below it; else
    /// nothing is written. Files are replaced one by one, durably.
    Result<void> install(const Path& destination, TrustLevel minimumTrust) const;

private:
    SignedPackage(std::string signature, std::string archive)
        : m_signature(std::move(signature)), m_archive(std::move(archive)) {}

    std::string m_signature;
    std::string m_archive;
};

} // namespace portavo::packages
