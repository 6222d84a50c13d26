/*
 * Makes a uniquely named folder of the host and, when the object goes, removes it through a
 * short-lived anchor, unless a failed test's folder is to be kept.
 */
#include "support/TemporaryFolder.h"

#include "platform/files/Anchor.h"
#include "support/Testing.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace portavo::test {

TemporaryFolder::TemporaryFolder()
    : m_path(std::filesystem::temp_directory_path() / "portavo-test-XXXXXX") {
    // mkdtemp() writes the unique name over the X's in place, and makes the folder with mode 0700,
    // which chmod() then widens.
    if (!::mkdtemp(m_path.bytes.data()))
        throw std::runtime_error("Cannot make a temporary folder");
    ::chmod(m_path.bytes.c_str(), 0755);
}

// Through our own removal, which copes with any depth and stays out of mounts.
TemporaryFolder::~TemporaryFolder() {
    if (std::getenv("PORTAVO_KEEP_FAILED_TEST_FOLDERS")) {
        // This is null when no test is running.
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        if (test && test->result()->Failed()) {
            std::cerr << "Kept the failed test's folder " << m_path.bytes << "\n";
            return;
        }
    }
    const Path path = m_path.bytes;
    // The parent is anchored for a moment: "/tmp/portavo-test-Ab12Cd" is removed as
    // "/.around-portavo-test-Ab12Cd/portavo-test-Ab12Cd".
    const Path around = "/.around-" + path.name();
    if (const auto anchor = files::Anchor::create(around, HostPath(path.parent().string())))
        std::ignore = files::remove(around / path.name());
}

HostPath TemporaryFolder::folder(std::string_view name) const {
    HostPath folder = m_path / name;
    std::filesystem::create_directories(folder.bytes);
    return folder;
}

} // namespace portavo::test
