#pragma once

#include "platform/base/Service.h"

namespace portavo {

/// This computer's own scheduled backups. There are none here. Thread-safe.
class AutomaticBackups : public Service<AutomaticBackups> {
public:
    static std::shared_ptr<AutomaticBackups> createDefault();

    /// Lapses by itself after a minute, so it is renewed for as long as it is wanted.
    virtual void suspendActivity() = 0;
    virtual void cancelRunningBackup() = 0;
};

} // namespace portavo
