#pragma once

#include "platform/files/Path.h"

namespace portavo::test {

/// A fresh folder of the host, removed with all it holds when the object goes. With
/// PORTAVO_KEEP_FAILED_TEST_FOLDERS set, a folder whose test has failed is kept, and named.
class TemporaryFolder {
public:
    TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder();

    const HostPath& path() const { return m_path; }
    /// Makes a folder inside.
    HostPath folder(std::string_view name) const;

private:
    HostPath m_path;
};

} // namespace portavo::test
