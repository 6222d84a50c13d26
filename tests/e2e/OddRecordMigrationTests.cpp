// Whole migrations between the sample computers with one record or bundle of the old computer
// changed to what a damaged or hand-edited disk may hold, run through the programs as a person
// would run them.

#include "platform/directory/Node.h"
#include "platform/directory/Schema.h"
#include "platform/files/Anchor.h"
#include "platform/packages/Bundle.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Process.h"
#include "rig/sample/Computers.h"
#include "support/TemporaryFolder.h"
#include "support/Testing.h"

#include <unistd.h>

#include <filesystem>
#include <ranges>

namespace portavo::test {
namespace {

using ::testing::AllOf;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
namespace attribute = directory::attribute;
namespace type = directory::type;

/// More than any id holds: read as a signed 32-bit number, it is the largest.
constexpr std::string_view tooLarge = "99999999999999999999";
constexpr std::uint32_t largestID = INT32_MAX;

class OddRecordMigration : public ::testing::Test {
protected:
    void SetUp() override {
        must(sample::makeOldComputer(oldHost()));
        must(sample::makeNewComputer(newHost()));
        m_old.emplace(must(files::Anchor::create("/Volumes/.old", oldHost())));
        m_new.emplace(must(files::Anchor::create("/Volumes/.new", newHost())));
    }

    const Path& oldRoot() const { return m_old->path(); }
    const Path& newRoot() const { return m_new->path(); }

    static directory::Record record(const Path& root, std::string_view recordType,
                                    std::string_view name) {
        return must(must(directory::Node::create(root))->record(recordType, name));
    }

    /// Migrates everything. The run must end well, and say nothing of a failure but `failure`.
    void migrate(std::optional<std::string_view> failure = {}) const {
        std::string output;
        const auto append = [&output](std::string_view bytes) { output.append(bytes); };
        const auto exit = must(Process::run({.program = installation::program("portavo-drive"),
                                             .arguments = {"--root", newHost().bytes, "--volume",
                                                           oldHost().bytes, "--limit", "120"},
                                             .onOutput = append,
                                             .onErrorOutput = append},
                                            150s));
        EXPECT_EQ(exit.status, 0) << output;
        EXPECT_THAT(output, HasSubstr("The migration is done"));
        std::vector<std::string> failures;
        for (const auto part : std::views::split(output, '\n')) {
            const std::string_view line(part.begin(), part.end());
            if (line.starts_with("error:") || line.starts_with("warning:"))
                failures.emplace_back(line);
        }
        if (failure)
            EXPECT_THAT(failures, AllOf(Not(IsEmpty()), Each(HasSubstr(*failure)))) << output;
        else
            EXPECT_THAT(failures, IsEmpty());
    }

    HostPath oldHost() const { return m_folder.path() / "old"; }
    HostPath newHost() const { return m_folder.path() / "new"; }

    TemporaryFolder m_folder;
    /// Where the test changes the two computers.
    std::optional<files::Anchor> m_old;
    std::optional<files::Anchor> m_new;
};

struct IdCase {
    const char* what;
    /// The new computer has an account under the id that ben's is read as.
    bool idIsTaken;
};

class PersonWithOddId : public OddRecordMigration, public ::testing::WithParamInterface<IdCase> {};

// An id read as 0 made ben a system account under root's id: he was not offered, his account
// could not be written and his home stayed behind, with nothing said.
TEST_P(PersonWithOddId, IsMovedLikeAnyOtherUnderAnIdThatIsNotRoots) {
    if (GetParam().idIsTaken)
        must(sample::Builder(newRoot()).addAccount({"otto", "Otto Berg", largestID}));
    must(record(oldRoot(), type::users, "ben").setValues(attribute::uniqueID, {tooLarge}));
    // No file can have that owner: his are the one that his id is read as.
    const std::filesystem::path oldHome = (oldHost() / "Users/ben").bytes;
    ASSERT_EQ(::lchown(oldHome.c_str(), largestID, sample::staffGroupID), 0);
    for (const auto& item : std::filesystem::recursive_directory_iterator(oldHome))
        ASSERT_EQ(::lchown(item.path().c_str(), largestID, sample::staffGroupID), 0);

    migrate();

    const auto uid = directory::firstString(record(newRoot(), type::users, "ben").attributes(),
                                            attribute::uniqueID);
    ASSERT_TRUE(uid);
    const std::uint32_t id = directory::idFromText(*uid);
    EXPECT_TRUE(directory::isWholeID(*uid)) << *uid;
    if (GetParam().idIsTaken) {
        EXPECT_GE(id, 501u);
        EXPECT_NE(id, largestID);
    } else {
        EXPECT_EQ(id, largestID);
    }
    const Path home = newRoot() / "Users/ben/";
    EXPECT_EQ(must(files::status(home)).owner.user, id);
    EXPECT_EQ(must(files::read(home / "Documents/Diary.txt")), "Private.\n");
    EXPECT_EQ(must(files::status(home / "Documents/Diary.txt")).owner.user, id);
}

INSTANTIATE_TEST_SUITE_P(Cases, PersonWithOddId,
                         ::testing::Values(IdCase{"TheIdIsFree", false},
                                           IdCase{"TheIdIsTaken", true}),
                         [](const auto& info) { return std::string(info.param.what); });

// With no number at all the id is read as 0, as the directory reads it, and so ben is a system
// account that is not offered; the run must say that his account stayed behind.
TEST_F(OddRecordMigration, APersonWhoseIdIsNoNumberIsNamedAmongTheFailures) {
    must(record(oldRoot(), type::users, "ben").setValues(attribute::uniqueID, {"none"}));

    migrate("The account of Ben Lindqvist could not be transferred.");

    EXPECT_FALSE(must(directory::Node::create(newRoot()))->record(type::users, "ben"));
    EXPECT_TRUE(must(directory::Node::create(newRoot()))->record(type::users, "anna"));
}

// Read as 0, the group clashed with wheel and was renumbered.
TEST_F(OddRecordMigration, AGroupWithAnIdThatDoesNotFitKeepsTheIdThatItIsReadAs) {
    must(
        record(oldRoot(), type::groups, "family").setValues(attribute::primaryGroupID, {tooLarge}));

    migrate();

    const auto family = record(newRoot(), type::groups, "family");
    EXPECT_EQ(directory::firstString(family.attributes(), attribute::primaryGroupID),
              std::to_string(largestID));
    for (const char* name : {"anna", "ben"})
        EXPECT_TRUE(family.hasValue(attribute::groupMembership, name)) << name;
}

// Outside "/Applications" a bundle is judged by what lies at its path here, and one that states
// no version compared equal to any.
TEST_F(OddRecordMigration, ABundleThatStatesNoVersionHereDoesNotKeepTheSourcesAway) {
    const Path meter = "Projects/Tools/Meter.app";
    must(packages::Bundle::create(oldRoot() / meter, {"org.example.Meter", {"3.0", "3.0"}}));
    must(files::write(oldRoot() / meter / "Contents/Readme.txt", "Version 3\n"));
    must(packages::Bundle::create(newRoot() / meter, {"org.example.Meter", {}}));

    migrate();

    const auto arrived = packages::Bundle::open(newRoot() / meter);
    ASSERT_TRUE(arrived);
    EXPECT_EQ(arrived->version().shortVersionString, "3.0");
    EXPECT_EQ(must(files::read(newRoot() / meter / "Contents/Readme.txt")), "Version 3\n");
}

} // namespace
} // namespace portavo::test
