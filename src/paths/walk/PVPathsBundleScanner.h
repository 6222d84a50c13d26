#pragma once

#include "paths/PVPathSet.h"
#include "platform/base/Guarded.h"
#include "platform/packages/BundleVersion.h"

#include <map>
#include <vector>

namespace portavo {

class PVPathEnumerationProtocol;
class PVPaths;

/// Decides whether a bundle of the source is migrated. One in "/Applications/" is compared with
/// the destination's applications by identifier and version, any other with what the destination
/// has at the same path. Thread-safe.
class PVPathsBundleScanner {
public:
    using Identifier = std::optional<std::string>;

    struct Decision {
        bool migrate = false;
        /// Where the destination has this application, if that is another place.
        std::optional<Path> presentInLocation;
        /// A new name, because a different item has the bundle's own.
        std::optional<Path> relocateToLocation;
    };

    /// `root` is the destination's. The pather must be there until the scan is done.
    PVPathsBundleScanner(const PVPaths& pather, Path root);

    /// Lists both systems' applications, unless that has been done.
    void scanApplications();

    Decision shouldMigrateBundle(const Identifier& identifier,
                                 const packages::BundleVersion& version, const Path& location);
    Decision shouldMigrateApplicationBundle(const Identifier& identifier,
                                            const packages::BundleVersion& version,
                                            const Path& location);
    /// Less means that the destination's copy is the older.
    static std::weak_ordering compareRemoteBundleVersion(const packages::BundleVersion& remote,
                                                         const packages::BundleVersion& local);

    /// A sentence for each question, in the order asked.
    std::vector<std::string> decisionLog() const { return m_decisionLog.get(); }

private:
    /// The copies of one application, by location.
    using Copies = std::map<Path, packages::BundleVersion>;

    struct Applications {
        const Copies& copiesOf(const std::string& identifier) const;

        std::map<std::string, Copies> byIdentifier;
        PathSet locations;
        std::set<std::string> wareshelfBundles;
    };

    struct Verdict {
        Decision decision;
        std::string reason;
    };

    Applications scanLocalApplications() const;
    Applications scanSourceApplications() const;
    Applications bundlesFromEnumerator(PVPathEnumerationProtocol* enumerator) const;

    Verdict judgeByPath(const packages::BundleVersion& version, const Path& location) const;
    Verdict judgeInvalidBundle(const Path& location) const;
    Verdict judgeByIdentifier(const std::string& identifier, const packages::BundleVersion& version,
                              const Path& location) const;
    Verdict judgeUnknownApplication(const Path& location) const;
    Path freeNameFor(const Path& location) const;
    Decision record(const Identifier& identifier, const Path& location, Verdict verdict);

    const PVPaths& m_pather;
    const Path m_root;
    /// Guards the scan; what it found is only read afterwards.
    std::mutex m_scanMutex;
    bool m_scanned = false;
    Applications m_local;
    Applications m_source;
    Guarded<std::vector<std::string>> m_decisionLog;
};

} // namespace portavo
