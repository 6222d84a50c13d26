#pragma once

#include "paths/PVPathSet.h"

#include <bitset>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace portavo {

class PVPaths;

/// All the lists that a walk consults, taken once and merged so that a file costs one look-up.
/// It never changes once made.
class PVListedPaths {
public:
    enum class List {
        Incompatible,
        Claimed,
        System,
        Printer,
        LegacyServer,
        /// Homes, and the places that are not to be scanned.
        Skipped,
        Firmlink,
    };

    /// The lists that one path is in.
    class Membership {
    public:
        bool in(List list) const { return m_lists[static_cast<std::size_t>(list)]; }
        void add(List list) { m_lists.set(static_cast<std::size_t>(list)); }

    private:
        std::bitset<8> m_lists;
    };

    /// Lists nothing.
    PVListedPaths() = default;
    explicit PVListedPaths(const PVPaths& pather);

    Membership membershipOf(const Path& path) const;
    bool hasDoNotCoalescePrefix(const Path& path) const;
    const PathSet& skippedPaths() const { return *m_skippedPaths; }
    bool isLegacyServerInstall() const { return m_isLegacyServerInstall; }

private:
    void add(List list, SharedPathSet paths);
    void add(List list, PathSet paths);

    /// The keys point into the sets of m_lists.
    std::unordered_map<std::string_view, Membership> m_memberships;
    std::vector<SharedPathSet> m_lists;
    SharedPathSet m_skippedPaths = std::make_shared<const PathSet>();
    std::vector<std::string> m_doNotCoalescePrefixes;
    bool m_isLegacyServerInstall = false;
};

} // namespace portavo
