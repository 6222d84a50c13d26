/*
 * Checks that diskAnswersBelow() looks for a file with contents at any depth it is given here.
 */
#include "utils/SourceProbe.h"

#include "platform/files/FileDescriptor.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace portavo::test {
namespace {

TEST(SourceProbe, NeedsAFileWithSomethingInIt) {
    const ScratchRoot root;
    EXPECT_FALSE(diskAnswersBelow("/disk"));

    // None of these three counts: an empty file, a link to a full file elsewhere, and a pipe,
    // whose plain opening for reading would block without a writer.
    putFile("/disk/empty", "");
    putFile("/elsewhere/full");
    must(files::createLink("/disk/link", "/elsewhere/full"));
    ASSERT_EQ(::mkfifo((root.hostPath() / "disk/pipe").bytes.c_str(), 0600), 0);
    EXPECT_FALSE(diskAnswersBelow("/disk"));

    putFile("/disk/deep/down/file");
    // The starting folder may itself be a link, unlike the file that is looked for.
    must(files::createLink("/alias", "disk"));
    EXPECT_TRUE(diskAnswersBelow("/alias"));
}

TEST(SourceProbe, OpensAFileHoweverLongItsPath) {
    const ScratchRoot root;
    const std::string name(200, 'n');
    FileDescriptor folder(::open(root.hostPath().bytes.c_str(), O_RDONLY));
    // Thirty names of 200 characters, each with its slash, make 6030 bytes, more than Linux takes
    // in one path (4096). So each folder is made and opened relative to the one before.
    for (int depth = 0; depth < 30; ++depth) {
        ::mkdirat(folder.get(), name.c_str(), 0755);
        folder = FileDescriptor(::openat(folder.get(), name.c_str(), O_RDONLY));
    }
    const FileDescriptor file(::openat(folder.get(), "file", O_WRONLY | O_CREAT, 0644));
    ASSERT_EQ(::write(file.get(), "x", 1), 1);

    EXPECT_TRUE(diskAnswersBelow("/"));
}

} // namespace
} // namespace portavo::test
