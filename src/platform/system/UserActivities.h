#pragma once

#include "platform/base/Service.h"
#include "platform/base/values/Value.h"

#include <memory>
#include <string>

namespace portavo {

/// Advertising what this computer is doing to nearby devices, so that one can offer to take part.
/// There is no such service here: nothing is advertised. Thread-safe.
class UserActivities : public Service<UserActivities> {
public:
    struct Options {
        bool alwaysPick = false;
        bool alwaysAdvertise = false;
        bool eligibleInBackground = false;
        bool alwaysEligible = false;
        bool eligibleForHandoff = false;
        bool eligibleForSearch = false;
        bool eligibleForPublicIndexing = false;
    };

    /// One advertisement. It stops when invalidated or destroyed.
    class Activity {
    public:
        virtual ~Activity() = default;
        virtual void becomeCurrent() = 0;
        virtual void resignCurrent() = 0;
        virtual void invalidate() = 0;
    };

    static std::shared_ptr<UserActivities> createDefault();

    /// Null where activities cannot be advertised.
    virtual std::unique_ptr<Activity>
    createActivity(const std::string& type, const Options& options, const Dictionary& userInfo) = 0;
};

} // namespace portavo
