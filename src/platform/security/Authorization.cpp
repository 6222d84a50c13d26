/*
 * Keeps each authorization as one property list whose file name is the token in hex, so a token is
 * good for as long as its file exists. The record holds only the rights; the token itself is what
 * a caller must present to find it. No state is held in memory, so making, reading, checking and
 * freeing an authorization all meet in that folder.
 */
#include "platform/security/Authorization.h"

#include "platform/base/Digest.h"
#include "platform/base/Error.h"
#include "platform/base/text/Text.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Files.h"
#include "platform/system/root/SystemRoot.h"

#include <algorithm>
#include <cerrno>

namespace portavo::authorization {
namespace {

Path folder() {
    return platformStatePath("Authorizations/");
}

// Hex makes a plain file name of arbitrary bytes, which might include a slash or a zero: 32 token
// bytes become 64 digits and ".plist".
Path fileOf(std::string_view token) {
    return folder() / (text::toHex(token) + ".plist");
}

} // namespace

Result<Data> create(const std::vector<std::string>& rights) {
    Data external{randomBytes(externalFormSize)};
    TRY(files::createFolders(folder(), 0700));
    Array granted;
    for (const std::string& right : rights)
        granted.emplace_back(right);
    TRY(plist::write(fileOf(external.bytes), Dictionary{{"rights", Value(std::move(granted))}},
                     0600));
    return external;
}

Result<Authorization> fromExternalForm(const Data& externalForm) {
    if (externalForm.bytes.size() != externalFormSize)
        return fail(Error::posix(EINVAL, "authorization"));
    const Result<Value> record = plist::read(fileOf(externalForm.bytes));
    // A record that is missing and one that cannot be read get the same answer, EPERM.
    if (!record)
        return fail(Error::posix(EPERM, "authorization"));
    Authorization authorization{externalForm.bytes, {}};
    for (const Value& right : (*record)["rights"].array()) {
        // An entry that is not a string is passed over, and the other rights still count.
        if (const auto name = right.asString())
            authorization.rights.push_back(*name);
    }
    return authorization;
}

// The rights come from the caller's copy, made by fromExternalForm; the disk is asked only whether
// the record still exists.
bool copyRight(const Authorization& authorization, std::string_view right) {
    // Freed meanwhile grants nothing more.
    if (!files::isPresent(fileOf(authorization.token)))
        return false;
    return std::ranges::find(authorization.rights, right) != authorization.rights.end();
}

Result<void> free(const Data& externalForm) {
    if (externalForm.bytes.size() != externalFormSize)
        return fail(Error::posix(EINVAL, "authorization"));
    return files::removeIfPresent(fileOf(externalForm.bytes));
}

} // namespace portavo::authorization
