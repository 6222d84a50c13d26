#include "platform/base/text/Localization.h"
#include "service/client/PVDralUser_Client.h"
#include "service/client/PVGroup_Client.h"
#include "service/client/PVWindowsUser_Client.h"
#include "service/protocol/PVAccountKeys.h"
#include "sources/PVSystem.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

using ::testing::ElementsAre;

/// A user whose conflict state is set, as the conflict check sets it against a target that has
/// an account of the same short name.
class ConflictingTarget final : public PVSystem {
public:
    explicit ConflictingTarget(std::shared_ptr<PVUser> account) : m_account(std::move(account)) {}
    Users allUsers() const override { return {m_account}; }

private:
    std::shared_ptr<PVUser> m_account;
};

std::shared_ptr<PVDralUser_Client> dralUser(Dictionary keys) {
    return PVDralUser_Client::create(keys, {});
}

void putInConflict(PVUser& user, bool expectConflict = true) {
    auto account = dralUser({{"name", Value("anna")}, {"uid", Value(501)}});
    auto target = std::make_shared<ConflictingTarget>(account);
    user.updateConflictStateForSystem(*target, {});
    ASSERT_EQ(user.userConflictState() != 0, expectConflict);
}

TEST(UserMirror, ShowsItsShortNameWhenItHasNoFullName) {
    EXPECT_EQ(dralUser({{"name", Value("anna")}, {"fullName", Value("")}})->displayName(), "anna");
    EXPECT_EQ(dralUser({{"name", Value("anna")}, {"fullName", Value("Anna Berg")}})->displayName(),
              "Anna Berg");
}

TEST(UserMirror, ExtraInfoOfAComputersUser) {
    const struct {
        Dictionary keys;
        bool conflict;
        bool cryptwellWarning;
        std::optional<std::string> expected;
        bool needsAttention;
        bool red;
    } cases[] = {
        {{}, false, false, std::nullopt, false, false},
        {{{"cryptwell", Value(true)}}, false, true, localized("CRYPTWELL_WARNING"), false, true},
        {{{"cryptwell", Value(true)}}, false, false, std::nullopt, false, false},
        // The conflict check clears the conflict of a home that is not copied.
        {{{"dontNeedToCopyUserHome", Value(true)}},
         true,
         false,
         localized("NEED_NOT_COPIED"),
         true,
         false},
        {{{"dontNeedToCopyUserHome", Value(true)}, {"homeDirIsRedirected", Value(true)}},
         false,
         false,
         localized("RELOCATED_HOME_DIR_NO_COPY"),
         true,
         false},
        {{{"homeDirIsRedirected", Value(true)}},
         false,
         false,
         localized("RELOCATED_HOME_DIR"),
         true,
         false},
        {{}, true, false, std::nullopt, true, true},
    };
    int number = 0;
    for (const auto& item : cases) {
        Dictionary keys = item.keys;
        put(keys, "name", Value("anna"));
        put(keys, "uid", Value(501));
        const auto user = dralUser(keys);
        user->setExtraInfoIncludeCryptwellWarning(item.cryptwellWarning);
        if (item.conflict)
            putInConflict(*user, !lookUp(keys, "dontNeedToCopyUserHome").isTrue());
        EXPECT_EQ(user->displayExtraInfo(), item.expected) << number;
        EXPECT_EQ(user->needsAttention(), item.needsAttention) << number;
        EXPECT_EQ(user->extraInfoColor() == PVTextColor::warning(), item.red) << number;
        ++number;
    }
}

TEST(UserMirror, AUserThatOverwritesSaysSo) {
    const auto user = dralUser({{"name", Value("anna")}, {"uid", Value(501)}});
    EXPECT_TRUE(user->allowOverwriteOfConflictedShortName());
    user->setShouldOverwriteConflictedShortName(true);
    EXPECT_EQ(user->displayExtraInfo(), localized("USER_WILL_OVERWRITE"));
}

TEST(UserMirror, AWindowsUserMayOverwriteOnlyOnceAllowedAndMustLogInFirst) {
    const auto user = PVWindowsUser_Client::create({{"name", Value("anna")},
                                                    {"windowsSID", Value("S-1-5-21-1")},
                                                    {"canTransfer", Value(false)}},
                                                   {});
    EXPECT_EQ(user->windowsSID(), "S-1-5-21-1");
    EXPECT_FALSE(user->allowOverwriteOfConflictedShortName());
    user->setShouldOverwriteConflictedShortName(true);
    EXPECT_FALSE(user->shouldOverwriteConflictedShortName());
    EXPECT_EQ(user->displayExtraInfo(), localized("LOGIN_TO_TRANSFER_SMALL"));

    user->setUserConflictResolutionOptions(PVUserConflictResolutionOptions::allowOverwrite);
    EXPECT_TRUE(user->allowOverwriteOfConflictedShortName());
    putInConflict(*user);
    EXPECT_EQ(user->displayExtraInfo(), localized("LOGIN_TO_TRANSFER_SMALL"));
    EXPECT_EQ(user->extraInfoColor(), PVTextColor::warning());
}

TEST(GroupMirror, IsMadeFromItsDictionary) {
    const auto group = PVGroup_Client::create({{"name", Value("staff")},
                                               {"gid", Value(20)},
                                               {"users", Value(Array{Value("anna")})},
                                               {"noSuchKey", Value(1)}});
    EXPECT_EQ(group->name(), "staff");
    EXPECT_EQ(group->gid(), 20u);
    EXPECT_THAT(group->users(), ElementsAre("anna"));
}

TEST(UserMirror, EveryKeyTheDaemonSendsHasAPropertyOfItsMirror) {
    const std::vector<std::pair<std::string, std::shared_ptr<PVPropertyOwner>>> mirrors{
        {"PVDralUser_Client", PVDralUser_Client::create({}, {})},
        {"PVWindowsUser_Client", PVWindowsUser_Client::create({}, {})},
        {"PVGroup_Client", PVGroup_Client::create({})}};
    for (const auto& [className, mirror] : mirrors) {
        for (const std::string& key : interestedDaemonKeys(className)) {
            const auto property = mirror->property(key);
            EXPECT_TRUE(property && property->set) << className << " " << key;
        }
    }
}

} // namespace
} // namespace portavo::test
