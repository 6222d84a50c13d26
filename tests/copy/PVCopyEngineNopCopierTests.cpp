#include "copy/CopyFixture.h"

#include "platform/files/Attributes.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace portavo::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

/// Makes file modes bind this thread, and those it starts, although they are root's.
void obeyFileModes(bool obey) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[2];
    ASSERT_EQ(syscall(SYS_capget, &header, sets), 0);
    const unsigned overrides = 1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH;
    sets[0].effective = obey ? sets[0].permitted & ~overrides : sets[0].permitted;
    ASSERT_EQ(syscall(SYS_capset, &header, sets), 0);
}

class NodeCopier : public CopyFixture {
protected:
    static auto resuming(const Path& path) {
        auto resumer = copier(path, path);
        resumer->setOverwriteDestination(true);
        resumer->setSupportResumption(true);
        return resumer;
    }

    static auto mover(const Path& source, const Path& destination, bool overwrite = false) {
        auto move = copier(source, destination);
        move->setCopyAsMove(true);
        move->setOverwriteDestination(overwrite);
        return move;
    }

    static std::vector<std::string> namesIn(const Path& folder) {
        return must(files::list(folder));
    }
};

TEST_F(NodeCopier, AnExistingFileIsKeptOrReplacedAsTheOptionsSay) {
    const struct {
        std::string existing;
        bool move, overwrite, resume;
        int code;
        std::string result;
    } cases[] = {
        {"old", false, false, false, 0, "old"}, {"older", false, false, false, 203, "older"},
        {"old", false, true, false, 0, "new"},  {"old", false, true, true, 0, "old"},
        {"older", false, true, true, 0, "new"}, {"old", true, false, false, 203, "old"},
        {"old", true, true, true, 0, "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(&c - cases);
        putFile(old("/file"), "new");
        putFile("/file", c.existing);
        const auto file = copier("/file", "/file");
        file->setCopyAsMove(c.move);
        file->setOverwriteDestination(c.overwrite);
        file->setSupportResumption(c.resume);

        EXPECT_EQ(run(file), c.code);
        EXPECT_EQ(contentsOf("/file"), c.result);
        EXPECT_EQ(files::exists(old("/file")), !c.move || c.code != 0);
    }

    // A folder of the file's size is no copy of it.
    must(files::remove("/file"));
    putFile("/file/inside");
    putFile(old("/file"), std::string(must(files::status("/file")).size, 'x'));
    EXPECT_EQ(run(copier("/file", "/file")), 203);
    EXPECT_TRUE(files::exists("/file/inside"));
}

TEST_F(NodeCopier, AFolderMergesIntoAFolderAndReplacesAFile) {
    putFile(old("/tree/both"), "new");
    putFile("/merged/both", "old");
    putFile("/merged/kept");
    putFile("/replaced");

    EXPECT_EQ(run(copier("/tree/", "/merged/")), 0);
    EXPECT_THAT(namesIn("/merged"), ElementsAre("both", "kept"));
    EXPECT_EQ(contentsOf("/merged/both"), "new");
    EXPECT_EQ(run(copier("/tree", "/replaced")), 0);
    EXPECT_THAT(namesIn("/replaced"), ElementsAre("both"));
}

TEST_F(NodeCopier, RefusesWhatItCannotEvenBegin) {
    putFile(old("/tree/file"));
    putFile("/file");
    PVCopyEngineNopCopier node(m_engine);
    const auto codeOf = [&](std::optional<Path> source, std::optional<Path> destination) {
        const Result<void> result =
            node.doOperation(PVNodeOperationKind::Copy, source, destination);
        return result ? 0 : result.error().code();
    };
    EXPECT_EQ(codeOf(old("/tree"), std::nullopt), 201);
    EXPECT_EQ(codeOf(old("/tree/file"), "/"), 202);
    EXPECT_EQ(codeOf(old("/absent"), "/copy"), 204);
    EXPECT_EQ(codeOf(old("/tree"), "/file/below"), 206);
}

TEST_F(NodeCopier, ResumingCopiesOnlyWhatDiffersOrFailedBefore) {
    for (const Path name : {"same", "short", "absent", "unreadable"})
        putFile(old("/tree/sub") / name, "new", name == "unreadable" ? 0 : 0644);
    putFile("/tree/sub/same", "old");
    putFile("/tree/sub/short", "n");
    const auto tree = resuming("/tree/");

    obeyFileModes(true);
    EXPECT_EQ(run(tree), 203);
    obeyFileModes(false);
    EXPECT_THAT(namesIn("/tree"), ElementsAre("sub"));
    EXPECT_THAT(namesIn("/tree/sub"), ElementsAre("absent", "same", "short"));
    EXPECT_EQ(contentsOf("/tree/sub/same"), "old");
    EXPECT_EQ(contentsOf("/tree/sub/short"), "new");

    putFile("/tree/sub/unreadable", "bad");
    EXPECT_EQ(run(tree), 0);
    EXPECT_EQ(contentsOf("/tree/sub/unreadable"), "new");
}

TEST_F(NodeCopier, AFileThatVanishesFailsTheCopyButNotItsNeighbours) {
    putFile(old("/tree/vanishes"), "new");
    putFile(old("/tree/stays"));
    putFile("/tree/vanishes", "older");
    const auto thief = whenLogged("Recopying", [] { must(files::remove(old("/tree/vanishes"))); });

    EXPECT_EQ(run(resuming("/tree/")), 203);
    EXPECT_THAT(namesIn("/tree"), ElementsAre("stays", "vanishes"));
    EXPECT_EQ(contentsOf("/tree/vanishes"), "older");
}

TEST_F(NodeCopier, AFullDiskLeavesNoPartialFile) {
    const std::string large(1 << 20, 'x');
    putFile(old("/tree/large"), large);
    mountMemoryDisk("/small", "size=256k");
    putFile("/small/earlier", "whole");

    EXPECT_EQ(run(copier("/tree/", "/small/tree/")), 203);
    EXPECT_THAT(namesIn("/small/tree"), IsEmpty());

    const auto file = copier("/tree/large", "/small/earlier");
    file->setOverwriteDestination(true);
    EXPECT_EQ(run(file), 203);
    EXPECT_THAT(namesIn("/small"), ElementsAre("earlier", "tree"));
    EXPECT_EQ(contentsOf("/small/earlier"), "whole");
    EXPECT_TRUE(contentsOf(old("/tree/large")) == large);
}

TEST_F(NodeCopier, ACancelIsAFailureAndLeavesNoStagingFolder) {
    putFile(old("/tree/file"));
    const auto cancel = whenLogged("(NodeOp)", [&] { m_engine->cancel(); });
    EXPECT_EQ(run(copier("/tree/", "/tree/")), 203);
    EXPECT_THAT(namesIn("/tree"), IsEmpty());
}

TEST_F(NodeCopier, AFolderMoveThatFailsChangesNothing) {
    putFile(old("/tree/file"), "new");
    putFile("/folder/file", "old");
    putFile("/file", "old");
    mountMemoryDisk("/other");

    for (const Path destination : {"/folder/", "/file/", "/other/tree/"})
        EXPECT_EQ(run(mover("/tree/", destination)), 203) << destination.string();

    EXPECT_EQ(contentsOf(old("/tree/file")), "new");
    EXPECT_EQ(contentsOf("/folder/file"), "old");
    EXPECT_EQ(contentsOf("/file"), "old");
    EXPECT_THAT(namesIn("/other"), IsEmpty());
}

TEST_F(NodeCopier, WhatAMoveCouldNotPutInPlaceIsNeverDeleted) {
    putFile(old("/tree/blocked"), "only copy");
    putFile(old("/tree/free"));
    putFile("/tree/blocked/inside");

    EXPECT_EQ(run(mover("/tree/", "/tree/", true)), 209);
    EXPECT_EQ(contentsOf(old("/tree/blocked")), "only copy");
    EXPECT_THAT(namesIn("/tree"), ElementsAre("blocked", "free"));

    // With the way back taken as well, it stays in the staging folder, even after another run.
    const auto squatter = whenLogged("Shove exited", [] { putFile(old("/tree/other")); });
    const auto move = mover("/tree/", "/tree/", true);
    EXPECT_EQ(run(move), 209);
    EXPECT_EQ(run(move), 0);
    const std::string staging = namesIn("/tree").front();
    EXPECT_THAT(staging, testing::StartsWith("PVNopCopierSandbox-"));
    EXPECT_EQ(contentsOf(Path("/tree") / staging / "blocked"), "only copy");
}

TEST_F(NodeCopier, ALockedItemIsMovedAndStaysLockedWhereverItEnds) {
    const std::uint32_t flags = files::flag::userImmutable | files::flag::hidden;
    putFile(old("/file"));
    putFile(old("/folder/inside"));
    mountMemoryDisk("/other");

    for (const Path item : {"/file", "/folder/"}) {
        SCOPED_TRACE(item.string());
        must(files::setFlags(old(item), flags));
        EXPECT_EQ(run(mover(item, Path("/other") / item)), 203);
        EXPECT_EQ(files::flags(old(item)), flags);
        EXPECT_EQ(run(mover(item, item)), 0);
        EXPECT_EQ(files::flags(item), flags);
    }
}

} // namespace
} // namespace portavo::test
