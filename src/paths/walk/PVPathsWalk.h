#pragma once

#include "paths/walk/PVPathsDirectoryClassifier.h"
#include "platform/base/Result.h"

#include <memory>
#include <vector>

namespace portavo {

class PVPathEnumerationProtocol;

/// One pass over a source's files. It decides what each entry is and hands it to the node of its
/// folder; only the nodes from the top down to the present folder exist. For the classifier queue.
class PVPathsWalk {
public:
    /// What to do with a folder that can hold nothing but user data.
    enum class UserFolders { Enter, SizeWhole };

    /// `preliminary` is told of the sizes as they are found.
    PVPathsWalk(PVPaths& pather, PVPathEnumerationProtocol& enumerator,
                PVPathsDirectoryClassifier& preliminary, UserFolders userFolders);

    /// Answers the top node. Call it once.
    Result<std::unique_ptr<PVPathsDirectoryClassifier>> run();

private:
    PVPathsDirectoryClassifier& current() { return *m_nodes.back(); }

    Result<void> visit(const Path& entry);
    void visitFile(const Path& file);
    void visitFolder(const Path& folder);
    void visitBundle(const Path& bundle);
    bool canSizeWhole(const Path& folder) const;
    void enter(const Path& folder, PVListedPaths::Membership lists);
    Result<void> leave(const Path& folder);
    void skipContents();
    PVSizeAndCount sizeAndSkipContents();

    PVPaths& m_pather;
    PVPathEnumerationProtocol& m_enumerator;
    PVPathsDirectoryClassifier& m_preliminary;
    const UserFolders m_userFolders;
    /// The top node comes first.
    std::vector<std::unique_ptr<PVPathsDirectoryClassifier>> m_nodes;
    /// The next post-order entry closes a folder that was not entered.
    bool m_skipsPostorder = false;
};

} // namespace portavo
