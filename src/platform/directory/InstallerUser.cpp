/*
 * Keeps the installer's user as a single file that holds a password hash: the file's presence is
 * the user's existence, and verifySecureToken checks a password against its content.
 */
#include "platform/directory/InstallerUser.h"

#include "platform/directory/Password.h"
#include "platform/files/Files.h"
#include "platform/system/root/SystemRoot.h"

namespace portavo::directory::installerUser {
namespace {

Path hashFile() {
    return platformStatePath("installer-user");
}

} // namespace

bool exists() {
    return files::exists(hashFile());
}

Result<void> create(std::string_view password) {
    const std::string hash = TRY(hashPassword(password));
    // Only the file's owner may read or write the hash.
    return files::write(hashFile(), hash, 0600);
}

bool verifySecureToken(std::string_view uuid, std::string_view password) {
    auto hash = files::read(hashFile());
    // A missing or unreadable file gives false, not an error.
    return uuid == tokenUuid && hash && passwordMatches(password, *hash);
}

} // namespace portavo::directory::installerUser
